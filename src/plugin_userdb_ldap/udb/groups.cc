// The groups of a user and the names of all groups.
#include <fmt/core.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_ldap/udb/addresses.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugin_userdb_ldap/udb/filter.h"

namespace vorn::plugin_userdb_ldap::udb {

// Works in one of two ways. With MemberofAttr set it starts at the user's entry and climbs through
// upperGroup, so groups of groups are included; otherwise it searches for groups that list the
// user in GroupMemberAttr, which finds direct membership only. With neither set, or for an address
// that HasAt turns down, the result is empty, not an error.
Result<Strings> activeConn::UserGroups(const Context& ctx,
                                       std::string address) {
  address = Trimmed(address);
  if (!HasAt(address)) return Strings();
  slices::UniqueSlice names;
  if (!Params.MemberofAttr.empty()) {
    auto users =
        Search(ctx, "",
               fmt::format("(&(objectClass={})({}={})({}=*))",
                           Params.UserObjectclass, Params.UserMailAttr,
                           EscapeFilterValue(address), Params.MemberofAttr),
               {Params.MemberofAttr}, Scope::kSubtree);
    if (!users) return commerr::Fail(commerr::Trace(users.error()));
    // The filter asks for a value in MemberofAttr, so no entry means either an unknown user or one
    // without groups; both give an empty list.
    if (!users->empty()) {
      if (commerr::Error err = upperGroup(ctx, users->front().DN, names)) {
        return commerr::Fail(commerr::Trace(err));
      }
    }
    return names.Get();
  }
  if (Params.GroupMemberAttr.empty()) return Strings();

  auto users = Search(
      ctx, "",
      fmt::format("({}={})", Params.UserMailAttr, EscapeFilterValue(address)),
      {"dn"}, Scope::kSubtree);
  if (!users) return commerr::Fail(commerr::Trace(users.error()));
  if (users->empty()) return Strings();
  const std::string& dn = users->front().DN;
  // Groups may store members as DNs or as bare names. For "uid=ann,ou=people,dc=test" the search
  // below looks for that whole DN when GroupMemberDn is set, and for "ann" otherwise.
  std::optional<std::string> member =
      Params.GroupMemberDn ? std::optional(dn) : MemberName(dn);
  if (!member) return Strings();
  auto groups =
      Search(ctx, "",
             fmt::format("(&(objectClass={})({}={}))", Params.GroupObjectclass,
                         Params.GroupMemberAttr, EscapeFilterValue(*member)),
             {Params.GroupNameAttr}, Scope::kSubtree);
  if (!groups) return commerr::Fail(commerr::Trace(groups.error()));
  for (const Entry& group : *groups) {
    names.Add(group.FirstValue(Params.GroupNameAttr));
  }
  return names.Get();
}

// Adds the groups named by the entry at `dn`, then theirs, depth first. `names` is shared by the
// whole recursion: if A is a member of B and B of A, the second visit to A finds it listed and
// stops.
commerr::Error activeConn::upperGroup(const Context& ctx, const std::string& dn,
                                      slices::UniqueSlice& names) {
  auto entries = Search(ctx, dn, fmt::format("({}=*)", Params.MemberofAttr),
                        {Params.MemberofAttr}, Scope::kBase);
  if (!entries) return commerr::Trace(entries.error());
  for (const Entry& entry : *entries) {
    for (const std::string& group_dn : entry.Values(Params.MemberofAttr)) {
      auto groups = Search(ctx, group_dn, "(objectClass=*)",
                           {"dn", Params.GroupNameAttr, Params.MemberofAttr},
                           Scope::kBase);
      if (!groups) return commerr::Trace(groups.error());
      // A group DN that yields no entry is passed over, while a failed search ends the whole
      // climb.
      if (groups->empty()) continue;
      const Entry& group = groups->front();
      std::string name = group.FirstValue(Params.GroupNameAttr);
      // A name already listed is not followed again, which ends cycles.
      if (names.Contains(name)) continue;
      names.Add(name);
      // The values came with the group's own search, so a group without parents costs no further
      // one.
      if (!group.Values(Params.MemberofAttr).empty()) {
        if (commerr::Error err = upperGroup(ctx, group.DN, names)) {
          return commerr::Trace(err);
        }
      }
    }
  }
  return {};
}

Result<Strings> activeConn::GroupList(const Context& ctx) {
  if (!Params.EmailGroups || Params.GroupObjectclass.empty()) return Strings();
  auto groups =
      Search(ctx, "", fmt::format("(objectClass={})", Params.GroupObjectclass),
             {Params.GroupNameAttr}, Scope::kSubtree);
  if (!groups) return commerr::Fail(commerr::Trace(groups.error()));
  slices::UniqueSlice names;
  for (const Entry& group : *groups) {
    names.Add(group.FirstValue(Params.GroupNameAttr));
  }
  return names.Get();
}

}  // namespace vorn::plugin_userdb_ldap::udb
