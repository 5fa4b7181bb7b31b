/*
 * Builds a fresh plugin pool from a registry, checks it for the four required kinds and only then
 * initialises it. A plugin that cannot give its name or type is logged and left out, so it fails
 * the load only if its kind is then missing.
 */
#include "plugins/loader.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "types/plugin_pool.h"

namespace vorn::plugins {

commerr::Error LoadPlugins(
    const context::Context& ctx,
    const std::vector<std::shared_ptr<vorntypes::Plugin>>& registry) {
  auto pool = std::make_shared<types::PluginPool>();
  // The pool is reachable through the context before it is filled and stays there, uninitialised,
  // when a check below fails.
  vorntypes::CtxValues(ctx).Plugins = pool;
  for (const auto& plugin : registry) {
    auto name = plugin->GetName(ctx);
    if (!name) {
      journal::Debug(ctx, fmt::format("get plugin name error: {}",
                                      commerr::Trace(name.error()).Text()));
      continue;
    }
    auto kind = plugin->GetPType(ctx);
    if (!kind) {
      journal::Debug(ctx, fmt::format("get plugin type error: {}",
                                      commerr::Trace(kind.error()).Text()));
      continue;
    }
    pool->Set(ctx, *name, *kind, plugin);
  }
  if (pool->UserDBPluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsUserDBNotLoadedAny;
  }
  if (pool->MailstoragePluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsMailstorageNotLoadedAny;
  }
  if (pool->SmtpQueuePluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsSmtpQueueNotLoadedAny;
  }
  if (pool->SettingsDbPluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsSettingsDbNotLoadedAny;
  }
  pool->Init(ctx);
  return {};
}

}  // namespace vorn::plugins
