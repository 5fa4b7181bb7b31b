// The JSON-file user-database plugin "jsonFileUserDB": one instance per
// source identifier, each a JSON file of users, groups and redirects that
// every operation loads afresh. The plugin object holds no state of its own.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/vorntypes/plugin.h"
#include "plugin_userdb_jsonfile/udb/loaded_json.h"

namespace vorn::plugin_userdb_jsonfile {

using commerr::Error;
using commerr::Result;
using context::Context;

inline constexpr char Name[] = "jsonFileUserDB";
inline constexpr char Desc[] = "JSON File User DB";
inline constexpr char Version[] = "1.0.1";
inline constexpr int64_t PType = vorntypes::kUserDB;
inline constexpr bool Shared = false;
inline constexpr bool WEBCtl = true;

// The plugin's settings root, "plugins|1|jsonFileUserDB".
const std::string& sdbPluginRoot();

// A console page of the plugin: it receives the database loaded for a
// change (the source's write lock is held until the page returns), stores
// changes with SaveDB and answers a console page result. The posted form
// is the page's own: a long post is held once.
using PageFunc = std::function<std::any(const Context&, udb::LoadedJson&,
                                        vorntypes::FormParams)>;
using PageTable = std::map<std::string, PageFunc>;

class jsonUserDB final : public vorntypes::UserDBPlugin {
 public:
  using FormParams = vorntypes::FormParams;
  using GALObjectInfo = vorntypes::GALObjectInfo;
  using SettingsDesc = vorntypes::SettingsDesc;

  // `pages` is the console page table that Web serves.
  explicit jsonUserDB(PageTable pages = {}) : pages_(std::move(pages)) {}

  Result<bool> Auth(const Context& ctx, const std::string& source_id,
                    const std::string& user, const std::string& password,
                    bool master) override;
  Error DelSettings(const Context& ctx, const std::string& source_id) override;
  // The actions of actions::DoActions, and "fault" ("source_id"): why the
  // source does not work, in the words of its pages, "" while it works.
  Result<std::any> Do(const Context& ctx, const std::string& action,
                      vorntypes::Params params) override;
  Result<std::vector<std::string>> ExpandAlias(
      const Context& ctx, const std::string& source_id,
      const std::string& address) override;
  Result<std::string> GetDesc(const Context& ctx) override;
  Result<SettingsDesc> GetEmptySettings(const Context& ctx) override;
  Result<std::vector<GALObjectInfo>> GetGALAllObjectsInfos(
      const Context& ctx, const std::string& source_id) override;
  Result<std::optional<GALObjectInfo>> GetGALObjectInfo(
      const Context& ctx, const std::string& source_id,
      const std::string& address) override;
  Result<std::string> GetName(const Context& ctx) override;
  Result<int64_t> GetPType(const Context& ctx) override;
  Result<SettingsDesc> GetSettings(const Context& ctx,
                                   const std::string& source_id) override;
  Result<std::string> GetVersion(const Context& ctx) override;
  bool Init(const Context& ctx) override;
  bool IsShared(const Context& ctx) override;
  Result<std::string> NormalEmail(const Context& ctx,
                                  const std::string& source_id,
                                  const std::string& address) override;
  // SetSettingsNoted without its note.
  Error SetSettings(const Context& ctx, const std::string& source_id,
                    const FormParams& options) override;
  // Stores the directory and the master users' group after checking the
  // directory as its field. The empty database is written for a new source,
  // or one whose directory changes to one with no file of it, and then the
  // note says so. The source's own file missing from its stored directory
  // is refused as the field, and nothing is stored or written.
  Result<std::string> SetSettingsNoted(const Context& ctx,
                                       const std::string& source_id,
                                       const FormParams& options) override;
  Result<std::string> UserByEmail(const Context& ctx,
                                  const std::string& source_id,
                                  const std::string& address) override;
  Result<int64_t> UserQuotaMB(const Context& ctx, const std::string& source_id,
                              const std::string& address) override;
  Result<std::any> Web(const Context& ctx, const std::string& source_id,
                       const std::string& action, FormParams params) override;
  bool WebExists(const Context& ctx) override;

 private:
  const PageTable pages_;
};

}  // namespace vorn::plugin_userdb_jsonfile
