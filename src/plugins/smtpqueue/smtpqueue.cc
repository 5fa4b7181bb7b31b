/*
 * Finds SMTP queue plugins and forwards calls to them by two routes. Calls that are given a plugin
 * name, or read it from the setting, go through getPlugin to the pool; GetConfig and GetHost take
 * the queue held in the context values and ask it through DoOpened. GetQueue builds on
 * GetQueueNoOpen, adds the opening and turns a failure into null.
 */
#include "plugins/smtpqueue/smtpqueue.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/smtp_queue.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::smtpqueue {
namespace {

using vorntypes::SmtpQueuePlugin;

// The pool finds a plugin by name and kind, but the kind number does not prove which C++ interface
// the object has, so the cast decides. A successful result is never null, which is why callers
// dereference it without a check.
Result<std::shared_ptr<SmtpQueuePlugin>> getPlugin(const Context& ctx,
                                                   const std::string& name) {
  auto plugin =
      vorntypes::CtxValues(ctx).Plugins->Get(ctx, name, vorntypes::kSmtpQueue);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  auto queue = std::dynamic_pointer_cast<SmtpQueuePlugin>(*plugin);
  if (!queue) {
    return commerr::Fail(
        commerr::Trace(commerr::New("unsupported plugin interface")));
  }
  return queue;
}

// The opened queue's answer to `action`, asked with no parameters.
Result<std::any> DoOpened(const Context& ctx,
                          const std::shared_ptr<SmtpQueuePlugin>& queue,
                          const std::string& action) {
  auto answer = queue->Do(ctx, action, {});
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  return answer;
}

}  // namespace

Result<std::shared_ptr<SmtpQueuePlugin>> GetQueueNoOpen(const Context& ctx) {
  auto chosen = vornfuncs::GetSmtpQueue(ctx);
  if (!chosen) return commerr::Fail(commerr::Trace(chosen.error()));
  // No choice is a success that holds null, so a caller has to test the Result first and the
  // pointer after it.
  if (!*chosen) return nullptr;
  auto queue = getPlugin(ctx, (*chosen)->PluginName);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return queue;
}

std::shared_ptr<SmtpQueuePlugin> GetQueue(const Context& ctx) {
  auto queue = GetQueueNoOpen(ctx);
  if (!queue) {
    journal::Debug(ctx, commerr::Trace(queue.error()));
    return nullptr;
  }
  if (*queue == nullptr) return nullptr;
  // An Error converts to true when it holds a failure. Each call opens the plugin again; nothing
  // here remembers an earlier opening.
  if (Error err = (*queue)->Open(ctx)) {
    journal::Debug(ctx, commerr::Trace(err));
    return nullptr;
  }
  return *queue;
}

// Here and in the next three functions a failed lookup is traced, while the plugin's own answer or
// error goes back just as it came.
Result<std::string> GetQueueDesc(const Context& ctx,
                                 const std::string& plugin_name) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return (*queue)->GetDesc(ctx);
}

Result<vorntypes::SettingsDesc> GetEmptyQueueSettings(
    const Context& ctx, const std::string& plugin_name) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return (*queue)->GetEmptySettings(ctx);
}

Result<vorntypes::SettingsDesc> LoadQueueSettings(
    const Context& ctx, const std::string& plugin_name) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return (*queue)->GetSettings(ctx, "");
}

Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& action, vorntypes::FormParams params) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return (*queue)->Web(ctx, "", action, std::move(params));
}

Error CheckQueue(const Context& ctx, const std::string& plugin_name,
                 const vorntypes::FormParams& options) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Trace(queue.error());
  vorntypes::Params args;
  // Do takes action parameters rather than form parameters, so the entries are copied over under
  // the same keys. The plugin has to read each value back with the type the form map holds.
  for (const auto& [key, value] : options) args.emplace(key, value);
  // Only a failure matters here; whatever value a successful check returns is dropped.
  if (auto answer = (*queue)->Do(ctx, "check", std::move(args)); !answer) {
    return commerr::Trace(answer.error());
  }
  return {};
}

Error SaveQueue(const Context& ctx, const std::string& plugin_name,
                const vorntypes::FormParams& options) {
  auto queue = getPlugin(ctx, plugin_name);
  if (!queue) return commerr::Trace(queue.error());
  // Settings come before the choice: if the plugin refuses them, the function returns here and the
  // queue chosen before stays chosen.
  if (Error err = (*queue)->SetSettings(ctx, "", options)) {
    return commerr::Trace(err);
  }
  return vornfuncs::SetSmtpQueue(ctx, {.PluginName = plugin_name});
}

// Lists by kind alone, without the cast in getPlugin, so a listed name can still be refused by the
// calls that use the plugin.
Result<std::vector<vorntypes::NameDesc>> GetSmtpQueuePluginNamesDesc(
    const Context& ctx) {
  return vorntypes::CtxValues(ctx).Plugins->GetPluginNamesDesc(
      ctx, vorntypes::kSmtpQueue);
}

Result<std::shared_ptr<vorntypes::ImapMessage>> GetAsImapMessage(
    const Context& ctx, std::shared_ptr<vorntypes::MessageReaderWriter> buf) {
  auto chosen = vornfuncs::GetSmtpQueue(ctx);
  if (!chosen) return commerr::Fail(commerr::Trace(chosen.error()));
  // Unlike GetQueueNoOpen, a missing choice is an error here, because no plugin is left to read
  // the message. It is returned untraced.
  if (!*chosen) return commerr::Fail(vornerrors::ErrSmtpQueueNoQueue);
  // The plugin comes from the setting, not from the context values, so it can differ from the
  // opened queue when the setting has changed since.
  auto queue = getPlugin(ctx, (*chosen)->PluginName);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  return (*queue)->GetAsImapMessage(ctx, std::move(buf));
}

Result<std::any> GetConfig(const Context& ctx) {
  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) return std::any();
  auto config = DoOpened(ctx, queue, "get_config");
  if (!config) return commerr::Fail(commerr::Trace(config.error()));
  return config;
}

Result<std::string> GetHost(const Context& ctx) {
  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) return std::string();
  auto answer = DoOpened(ctx, queue, "get_host");
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  // The pointer form of any_cast gives null on another type instead of throwing. The type must
  // match exactly: an int64_t 1 ends in the error below, a std::string is returned.
  const auto* host = std::any_cast<std::string>(&*answer);
  if (host == nullptr) {
    return commerr::Fail(commerr::Trace(
        commerr::New("get_host: the queue plugin answered no text")));
  }
  return *host;
}

}  // namespace vorn::smtpqueue
