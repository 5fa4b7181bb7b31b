// The LDAP user-database plugin "ldapUserDB": one instance per source
// identifier, each a directory reached over LDAP. Logins and address
// lookups open a connection per question that is not answered from the
// generation's caches.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/vorntypes/plugin.h"
#include "plugin_userdb_ldap/cache/holder.h"
#include "plugin_userdb_ldap/structs/structs.h"

namespace vorn::plugin_userdb_ldap {

using commerr::Error;
using commerr::Result;
using context::Context;

inline constexpr char Name[] = "ldapUserDB";
inline constexpr char Desc[] = "LDAP User DB";
inline constexpr char Version[] = "1.3.0";
inline constexpr int64_t PType = vorntypes::kUserDB;
inline constexpr bool Shared = true;
inline constexpr bool WEBCtl = false;

// The plugin's settings root, "plugins|1|ldapUserDB".
const std::string& sdbPluginRoot();

// The settings form of `params`; the global-address-list items only with
// `gal`. The password item is always empty.
vorntypes::SettingsDesc returnSettings(
    const structs::LdapConnectionParams& params, bool gal);

class ldapUserDB final : public vorntypes::UserDBPlugin {
 public:
  using FormParams = vorntypes::FormParams;
  using GALObjectInfo = vorntypes::GALObjectInfo;
  using SettingsDesc = vorntypes::SettingsDesc;

  Result<bool> Auth(const Context& ctx, const std::string& source_id,
                    const std::string& user, const std::string& password,
                    bool master) override;
  Error DelSettings(const Context& ctx, const std::string& source_id) override;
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
  Error SetSettings(const Context& ctx, const std::string& source_id,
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
  // The cache lifetime of `source_id` in seconds, at least 10; a failed
  // read is a debug line and gives 10.
  int64_t getCacheTTL(const Context& ctx, const std::string& source_id);
  std::shared_ptr<cache::Holder> Cache() const { return cache_.load(); }

  std::atomic<std::shared_ptr<cache::Holder>> cache_;
};

}  // namespace vorn::plugin_userdb_ldap
