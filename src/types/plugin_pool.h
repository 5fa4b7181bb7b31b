// The plugin registry of one generation: one map per plugin kind from the
// plugin's name to the plugin. Filled before any task of the generation
// starts and only read afterwards, so it takes no lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::types {

using context::Context;
using vorntypes::Plugin;

class PluginPool final : public vorntypes::PluginEngine {
 public:
  // "plugin not found" (traced) for an unknown name or kind.
  commerr::Result<std::shared_ptr<Plugin>> Get(const Context& ctx,
                                               const std::string& name,
                                               int64_t kind) override;
  commerr::Result<std::vector<std::shared_ptr<Plugin>>> GetAll(
      const Context& ctx, int64_t kind) override;
  // Kinds 1 to 4: (name, description) sorted by name; others: empty.
  commerr::Result<std::vector<vorntypes::NameDesc>> GetPluginNamesDesc(
      const Context& ctx, int64_t kind) override;
  // Init of every plugin: user databases, mail storages, queues, settings
  // databases, then miscellaneous plugins.
  void Init(const Context& ctx) override;
  int64_t MailstoragePluginCount(const Context& ctx) override;
  int64_t MiscPluginCount(const Context& ctx) override;
  // Replaces a plugin of the same name and kind; other kinds are ignored.
  commerr::Error Set(const Context& ctx, const std::string& name, int64_t kind,
                     std::shared_ptr<Plugin> plugin) override;
  int64_t SettingsDbPluginCount(const Context& ctx) override;
  int64_t SmtpQueuePluginCount(const Context& ctx) override;
  int64_t UserDBPluginCount(const Context& ctx) override;

 private:
  using Map = std::map<std::string, std::shared_ptr<Plugin>>;
  Map* MapOf(int64_t kind);

  Map UserDB, Mailstorage, SmtpQueue, SettingsDB, Misc;
};

}  // namespace vorn::types
