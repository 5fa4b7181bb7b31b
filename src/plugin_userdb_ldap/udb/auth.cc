// The password check by a bind as the user, with the master-user rule.
#include <fmt/core.h>
#include <ldap.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/base/form_text.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugin_userdb_ldap/udb/filter.h"

namespace vorn::plugin_userdb_ldap::udb {

// Looks up the user's DN on this object's own connection, then tries the password on a fresh
// handle for each URI. Conn therefore keeps its service bind, which the searches here and in
// IsMaster rely on. One acceptance is enough: a refusal from another server does not cancel it.
Result<bool> activeConn::CheckAuth(const Context& ctx, std::string address,
                                   const std::string& password, bool master) {
  address = std::string(vornsettings::base::TrimSpace(address));
  if (address.find('@') == std::string::npos) {
    return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidEmail));
  }
  // An empty password is never sent: a server may take it as an
  // unauthenticated bind and succeed.
  if (password.empty()) return false;
  auto users =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.UserObjectclass,
                         Params.UserMailAttr, EscapeFilterValue(address)),
             {"dn"}, Scope::kSubtree);
  if (!users) return commerr::Fail(commerr::Trace(users.error()));
  if (users->empty()) return false;
  // When several users match, only the first entry's DN is tried.
  const std::string user_dn = users->front().DN;

  bool granted = false;
  bool answered = false;  // a server accepted or refused the password
  // Filled at the first accepted bind and reused for later URIs, so the group searches run at most
  // once per call.
  std::optional<bool> is_master;
  for (const std::string& uri : Params.ConnectURIs) {
    auto handle = Dial(ctx, uri);
    if (!handle) {
      journal::Debug(ctx, commerr::Trace(handle.error()));
      continue;
    }
    int rc = Bind(ctx, handle->get(), user_dn, password);
    if (rc != LDAP_SUCCESS) {
      // Only a refusal of the credentials counts as an answer here. After a timeout or another
      // bind failure the flag stays as it was, so when no server decides, the caller gets
      // ErrNotConnected and not false.
      if (RefusedCredentials(rc)) answered = true;
      journal::Debug(ctx, fmt::format("LDAP user bind {} as {}: {}", uri,
                                      user_dn, ldap_err2string(rc)));
      continue;
    }
    answered = true;
    if (!master) {
      granted = true;
    } else {
      if (!is_master) {
        auto found = IsMaster(ctx, user_dn);
        // Membership is unknown after a failed search, and false would be a definite answer.
        if (!found) return commerr::Fail(commerr::Trace(found.error()));
        is_master = *found;
      }
      granted = granted || *is_master;
    }
  }
  if (granted) return true;
  if (answered) return false;
  return commerr::Fail(commerr::Trace(plugin_errors::ErrNotConnected));
}

// Tries two proofs in turn: the group's entry lists the user, or the user's entry lists the
// group's DN. With no master group configured, nobody is a master user.
Result<bool> activeConn::IsMaster(const Context& ctx,
                                  const std::string& user_dn) {
  if (Params.MasterUserGroup.empty()) return false;
  // Groups list their members by DN or by name. When MemberName yields no name, the first proof is
  // skipped and MemberofAttr decides.
  std::optional<std::string> member =
      Params.GroupMemberDn ? std::optional(user_dn) : MemberName(user_dn);
  if (member) {
    auto named = Search(
        ctx, "",
        fmt::format("(&(objectClass={})({}={})({}={}))",
                    Params.GroupObjectclass, Params.MasterUserGroupNameAttr,
                    EscapeFilterValue(Params.MasterUserGroup),
                    Params.GroupMemberAttr, EscapeFilterValue(*member)),
        {"dn"}, Scope::kSubtree);
    if (!named) return commerr::Fail(commerr::Trace(named.error()));
    if (!named->empty()) return true;
  }
  if (Params.MemberofAttr.empty()) return false;
  auto groups =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.GroupObjectclass,
                         Params.MasterUserGroupNameAttr,
                         EscapeFilterValue(Params.MasterUserGroup)),
             {"dn"}, Scope::kSubtree);
  if (!groups) return commerr::Fail(commerr::Trace(groups.error()));
  if (groups->empty()) return false;
  // Reads just the user's own entry and lets the server compare the group's DN in the filter: one
  // entry back means member, none means not.
  auto listed = Search(ctx, user_dn,
                       fmt::format("({}={})", Params.MemberofAttr,
                                   EscapeFilterValue(groups->front().DN)),
                       {"dn"}, Scope::kBase);
  if (!listed) return commerr::Fail(commerr::Trace(listed.error()));
  return !listed->empty();
}

}  // namespace vorn::plugin_userdb_ldap::udb
