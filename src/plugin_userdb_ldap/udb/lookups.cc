// The user lookups: stored address, normalised address and quota.
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/vornsettings/base/form_text.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/udb/addresses.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugin_userdb_ldap/udb/filter.h"

namespace vorn::plugin_userdb_ldap::udb {

// Returns the address as the directory holds it, which may differ in case from the one asked for
// when the attribute's matching rule ignores case.
Result<std::string> activeConn::UserByEmail(const Context& ctx,
                                            std::string address) {
  address = Trimmed(address);
  if (!HasAt(address)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidEmail));
  }
  auto entries =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.UserObjectclass,
                         Params.UserMailAttr, EscapeFilterValue(address)),
             {Params.UserMailAttr}, Scope::kSubtree);
  if (!entries) return commerr::Fail(commerr::Trace(entries.error()));
  if (entries->empty()) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchUserEmail));
  }
  return entries->front().FirstValue(Params.UserMailAttr);
}

// Searches for the address as given, without the trimming that the other two lookups do first.
Result<std::string> activeConn::NormalizeEmail(const Context& ctx,
                                               const std::string& address) {
  if (!HasAt(address)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidEmail));
  }
  auto entries =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.UserObjectclass,
                         Params.UserMailAttr, EscapeFilterValue(address)),
             {Params.UserMailAttr}, Scope::kSubtree);
  if (!entries) return commerr::Fail(commerr::Trace(entries.error()));
  // Each test guards a front() in the return below: the entry, its first attribute and that
  // attribute's first value. Only UserMailAttr is requested, so the first attribute is taken
  // without checking its name.
  if (entries->empty() || entries->front().Attrs.empty() ||
      entries->front().Attrs.front().second.empty()) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrNoSuchUserEmail));
  }
  return entries->front().Attrs.front().second.front();
}

Result<int64_t> activeConn::UserQuotaMB(const Context& ctx,
                                        std::string address) {
  address = Trimmed(address);
  if (!HasAt(address)) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidEmail));
  }
  // Here -1 stands for no quota set. This comes after the address check, so a malformed address
  // fails even when no quota attribute is configured.
  if (Params.UserQuotaAttr.empty()) return -1;
  auto entries =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={})({}=*))",
                         Params.UserObjectclass, Params.UserMailAttr,
                         EscapeFilterValue(address), Params.UserQuotaAttr),
             {Params.UserQuotaAttr}, Scope::kSubtree);
  if (!entries) return commerr::Fail(commerr::Trace(entries.error()));
  // The filter requires the quota attribute, so an unknown user and a user without a quota both
  // end here with -1, not with ErrNoSuchUserEmail.
  if (entries->empty()) return -1;
  auto quota = vornsettings::base::ParseInt64(
      entries->front().FirstValue(Params.UserQuotaAttr));
  // A value that ParseInt64 rejects is passed on as an error instead of falling back to -1.
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  return *quota;
}

}  // namespace vorn::plugin_userdb_ldap::udb
