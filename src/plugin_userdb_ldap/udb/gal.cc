// The global address list: records of users, groups and aliases.
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_ldap/plugin_errors/plugin_errors.h"
#include "plugin_userdb_ldap/udb/addresses.h"
#include "plugin_userdb_ldap/udb/conn.h"
#include "plugin_userdb_ldap/udb/filter.h"

namespace vorn::plugin_userdb_ldap::udb {
namespace {

// The first value of `attr`, or "" when the setting names no attribute.
std::string Field(const Entry& entry, const std::string& attr) {
  return attr.empty() ? std::string() : entry.FirstValue(attr);
}

}  // namespace

// Searches with subtree scope for one kind of record. The four pointers start on the user settings
// and move to the group or alias settings as a set, so the filter and the record building below
// need no further cases except for the user-only fields. An empty `address` adds no address
// condition and so asks for every record of the kind.
Result<std::vector<GALObjectInfo>> activeConn::GALFind(
    const Context& ctx, GALKind kind, const std::string& address) {
  const structs::LdapConnectionParams& p = Params;
  const std::string* object_class = &p.UserObjectclass;
  const std::string* mail_attr = &p.UserMailAttr;
  const std::string* name_attr = &p.GALUserNameAttr;
  const std::string* email_attr = &p.GALUserEmailAttr;
  if (kind == GALKind::kGroup) {
    // A kind that is switched off or has no object class gives an empty success rather than an
    // error, so the loops over the kinds below simply go on to the next one.
    if (!p.EmailGroups || p.GroupObjectclass.empty()) {
      return std::vector<GALObjectInfo>();
    }
    object_class = &p.GroupObjectclass;
    mail_attr = &p.GroupMailAttr;
    name_attr = &p.GALGroupNameAttr;
    email_attr = &p.GALGroupEmailAttr;
  } else if (kind == GALKind::kAlias) {
    if (!p.EmailRedirect || p.AliasObjectclass.empty()) {
      return std::vector<GALObjectInfo>();
    }
    object_class = &p.AliasObjectclass;
    mail_attr = &p.AliasMailAttr;
    name_attr = &p.GALAliasNameAttr;
    email_attr = &p.GALAliasEmailAttr;
  }

  // The administrator's extra item goes in as written; the address is
  // escaped like every other value.
  std::string filter = fmt::format("&(objectClass={})", *object_class);
  if (!p.GALObjectsFilter.empty()) {
    filter += fmt::format("({})", p.GALObjectsFilter);
  }
  if (!address.empty()) {
    std::string trimmed = Trimmed(address);
    if (!HasAt(trimmed)) {
      return commerr::Fail(commerr::Trace(plugin_errors::ErrInvalidEmail));
    }
    filter += fmt::format("({}={})", *mail_attr, EscapeFilterValue(trimmed));
  }
  auto entries =
      Search(ctx, "", fmt::format("({})", filter), {}, Scope::kSubtree);
  if (!entries) return commerr::Fail(commerr::Trace(entries.error()));

  std::vector<GALObjectInfo> records;
  for (const Entry& entry : *entries) {
    GALObjectInfo info{.DisplayName = Field(entry, *name_attr),
                       .Email = Field(entry, *email_attr)};
    // Both fields are required. Since Field gives "" for an unset attribute name, leaving a kind's
    // name or email attribute empty in the settings drops all records of that kind.
    if (info.DisplayName.empty() || info.Email.empty()) continue;
    if (kind == GALKind::kUser) {
      info.Phone = Field(entry, p.GALUserPhoneAttr);
      info.Photo = Field(entry, p.GALUserPhotoAttr);
      info.Birthday = Field(entry, p.GALUserBirthdayAttr);
      info.Address = Field(entry, p.GALUserAddressAttr);
      info.Organization = Field(entry, p.GALUserOrganizationAttr);
      info.Role = Field(entry, p.GALUserRoleAttr);
    }
    records.push_back(std::move(info));
  }
  return records;
}

Result<std::vector<GALObjectInfo>> activeConn::GALFindUser(
    const Context& ctx, const std::string& address) {
  return GALFind(ctx, GALKind::kUser, address);
}

Result<std::vector<GALObjectInfo>> activeConn::GALFindGroup(
    const Context& ctx, const std::string& address) {
  return GALFind(ctx, GALKind::kGroup, address);
}

Result<std::vector<GALObjectInfo>> activeConn::GALFindAlias(
    const Context& ctx, const std::string& address) {
  return GALFind(ctx, GALKind::kAlias, address);
}

Result<std::optional<GALObjectInfo>> activeConn::GetGALObjectInfo(
    const Context& ctx, const std::string& address) {
  // Users come first, then groups, then aliases, and the first kind with a match wins: an address
  // held by both a user and an alias gives the user. A failed search ends the call, even if a
  // later kind could match.
  for (auto find : {&activeConn::GALFindUser, &activeConn::GALFindGroup,
                    &activeConn::GALFindAlias}) {
    auto records = (this->*find)(ctx, address);
    if (!records) return commerr::Fail(commerr::Trace(records.error()));
    if (!records->empty()) return std::optional(records->front());
  }
  return std::optional<GALObjectInfo>();
}

Result<std::vector<GALObjectInfo>> activeConn::GetGALAllUsersInfos(
    const Context& ctx) {
  std::vector<GALObjectInfo> all;
  for (auto find : {&activeConn::GALFindUser, &activeConn::GALFindGroup,
                    &activeConn::GALFindAlias}) {
    auto records = (this->*find)(ctx, "");
    if (!records) return commerr::Fail(commerr::Trace(records.error()));
    // Records are appended kind by kind without comparing them, so an address present in two kinds
    // appears twice. A failure in a later kind discards what was gathered.
    all.insert(all.end(), records->begin(), records->end());
  }
  return all;
}

}  // namespace vorn::plugin_userdb_ldap::udb
