/*
 * Keeps plugins in five name-keyed maps, one of which is picked by a numeric kind. Registration
 * and lookups by kind go through MapOf, which answers null for a kind it does not know; the caller
 * turns that null into an error, an empty list or no action. Set has to come before Init for a
 * plugin to be initialised, since Init walks only what the maps hold at that moment.
 */
#include "types/plugin_pool.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::types {

using vorntypes::PluginKind;

PluginPool::Map* PluginPool::MapOf(int64_t kind) {
  switch (kind) {
    case PluginKind::kUserDB: return &UserDB;
    case PluginKind::kMailStorage: return &Mailstorage;
    case PluginKind::kSmtpQueue: return &SmtpQueue;
    case PluginKind::kSettingsDb: return &SettingsDB;
    case PluginKind::kMisc: return &Misc;
    default: return nullptr;
  }
}

commerr::Result<std::shared_ptr<Plugin>> PluginPool::Get(
    const Context&, const std::string& name, int64_t kind) {
  Map* map = MapOf(kind);
  if (map == nullptr || !map->contains(name)) {
    return commerr::Fail(commerr::Trace(vornerrors::ErrPluginsNoSuchPlugin));
  }
  return map->at(name);
}

// A known kind without plugins gives an empty vector, not an error. The plugins come in the order
// of their registered names, as the map is sorted by key.
commerr::Result<std::vector<std::shared_ptr<Plugin>>> PluginPool::GetAll(
    const Context&, int64_t kind) {
  Map* map = MapOf(kind);
  if (map == nullptr) {
    return commerr::Fail(commerr::Trace(vornerrors::ErrPluginsNoSuchPlugin));
  }
  std::vector<std::shared_ptr<Plugin>> out;
  for (const auto& [name, plugin] : *map) out.push_back(plugin);
  return out;
}

commerr::Result<std::vector<vorntypes::NameDesc>>
PluginPool::GetPluginNamesDesc(const Context& ctx, int64_t kind) {
  std::vector<vorntypes::NameDesc> out;
  // Miscellaneous plugins are left out on purpose here: their kind takes the same path as an
  // unknown one and gives an empty list without an error.
  Map* map = kind == PluginKind::kMisc ? nullptr : MapOf(kind);
  if (map == nullptr) return out;
  for (const auto& [key, plugin] : *map) {
    // The name comes from the plugin itself and may differ from the key it was registered under,
    // so the map's order does not suffice and the result is sorted below. A plugin that fails to
    // tell its name or description is skipped with a debug line; the others are still listed.
    auto name = plugin->GetName(ctx);
    if (!name) {
      journal::Debug(ctx, commerr::Trace(name.error()));
      continue;
    }
    auto desc = plugin->GetDesc(ctx);
    if (!desc) {
      journal::Debug(ctx, commerr::Trace(desc.error()));
      continue;
    }
    out.emplace_back(*name, *desc);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void PluginPool::Init(const Context& ctx) {
  for (Map* map : {&UserDB, &Mailstorage, &SmtpQueue, &SettingsDB, &Misc}) {
    for (const auto& [name, plugin] : *map) plugin->Init(ctx);
  }
}

int64_t PluginPool::MailstoragePluginCount(const Context&) {
  return Mailstorage.size();
}
int64_t PluginPool::MiscPluginCount(const Context&) { return Misc.size(); }
int64_t PluginPool::SettingsDbPluginCount(const Context&) {
  return SettingsDB.size();
}
int64_t PluginPool::SmtpQueuePluginCount(const Context&) {
  return SmtpQueue.size();
}
int64_t PluginPool::UserDBPluginCount(const Context&) { return UserDB.size(); }

commerr::Error PluginPool::Set(const Context&, const std::string& name,
                               int64_t kind,
                               std::shared_ptr<Plugin> plugin) {
  // Success is reported for an unknown kind too, so a caller learns of it only when a later Get
  // fails. The plugin must not be null, as Init calls through the pointer unchecked.
  if (Map* map = MapOf(kind)) (*map)[name] = std::move(plugin);
  return {};
}

}  // namespace vorn::types
