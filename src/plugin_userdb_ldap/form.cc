// The settings form of an instance.
#include "plugin_userdb_ldap/ldap_userdb.h"

namespace vorn::plugin_userdb_ldap {
namespace {

using Item = std::vector<std::any>;

// These codes are the first element of an Item and tell its reader how to take the rest. They are
// int64_t because std::any keeps the exact type, and a cast to another integer type would fail.
constexpr int64_t kText = 1;
constexpr int64_t kPassword = 2;
constexpr int64_t kCheckbox = 4;
constexpr int64_t kLines = 5;
constexpr int64_t kNumberMin = 6;
constexpr int64_t kGroup = 99;

// Lays out an item as code, field name, label and current value. The char pointers are turned into
// std::string, so the std::any elements hold text and not pointers.
Item Text(const char* name, const char* label, const std::string& value) {
  return {kText, std::string(name), std::string(label), value};
}

// Same layout as Text, but the value stays a bool inside the std::any.
Item Checkbox(const char* name, const char* label, bool value) {
  return {kCheckbox, std::string(name), std::string(label), value};
}

// A group has just two elements, its code and the list of its items, without a name or value.
// Groups may be nested, as UserRDNAttr inside the group settings shows.
Item Group(std::vector<std::any> items) { return {kGroup, std::move(items)}; }

}  // namespace

// Builds the form from the current settings, with items in display order. The field names are also
// the keys under which values are saved, as AddSource in the tests uses them, so renaming one here
// breaks the link to its setting.
vorntypes::SettingsDesc returnSettings(const structs::LdapConnectionParams& p,
                                       bool gal) {
  // CacheTTL is the one item with a fifth element, 10, so code that walks the form can't assume
  // four. The password item is given an empty string in place of the stored value, which keeps the
  // password out of the rendered page.
  vorntypes::SettingsDesc form{
      Item{kNumberMin, std::string("CacheTTL"),
           std::string("Cache TTL (seconds)"), p.CacheTTL, int64_t{10}},
      Item{kLines, std::string("ConnectURIs"),
           std::string("LDAP connection URIs (one per line)"), p.ConnectURIs},
      Group({
          Text("ConnectBindDN", "BindDN", p.ConnectBindDN),
          Item{kPassword, std::string("ConnectPassword"),
               std::string("Password"), std::string()},
          Text("ConnectBaseDN", "Base DN", p.ConnectBaseDN),
      }),
      Text("UserObjectclass", "objectClass for user", p.UserObjectclass),
      Text("UserMailAttr", "Attr for mailbox e-mail", p.UserMailAttr),
      Text("UserQuotaAttr", "Attr for mailbox quota (value in MB)",
           p.UserQuotaAttr),
      Text("MemberofAttr", "User memberOf attr", p.MemberofAttr),
      Checkbox("EmailGroups", "Use groups", p.EmailGroups),
      Group({
          Text("GroupObjectclass", "objectClass for group", p.GroupObjectclass),
          Text("GroupNameAttr", "Attr for group name", p.GroupNameAttr),
          Text("GroupMailAttr", "Attr for group email", p.GroupMailAttr),
          Text("GroupMemberAttr", "Attr for group members", p.GroupMemberAttr),
          Checkbox("GroupMemberDn", "Group member attr contains DN",
                   p.GroupMemberDn),
          Group({Text("UserRDNAttr", "Attr for user RDN", p.UserRDNAttr)}),
      }),
      Checkbox("EmailRedirect", "Use mailbox alias (redirect list)",
               p.EmailRedirect),
      Group({
          Text("AliasObjectclass", "objectClass for alias", p.AliasObjectclass),
          Text("AliasMailAttr", "Attr for alias email", p.AliasMailAttr),
          Text("AliasRedirectAttr", "Attr for email redirect to",
               p.AliasRedirectAttr),
      }),
      Checkbox("EmailAlternate", "Use mailbox alternative email",
               p.EmailAlternate),
      Group({Text("AlternateMailAttr", "Attr for mailbox alternative email",
                  p.AlternateMailAttr)}),
      Text("MasterUserGroupNameAttr", "Attr for group name of master-users",
           p.MasterUserGroupNameAttr),
      Text("MasterUserGroup", "Group name of master-users", p.MasterUserGroup),
  };
  // Without GAL support the form ends here, and the fields below are absent, not merely empty.
  if (!gal) return form;
  // Kept outside the groups below because it applies to users, groups and aliases alike.
  form.push_back(
      Text("GALObjectsFilter", "GAL objects filter", p.GALObjectsFilter));
  // Maps user attributes to address list fields. The list tests set just name, email and phone
  // from this group, so the others can stay blank.
  form.push_back(Group({
      Text("GALUserNameAttr", "GAL attr for user name", p.GALUserNameAttr),
      Text("GALUserEmailAttr", "GAL attr for user email", p.GALUserEmailAttr),
      Text("GALUserPhoneAttr", "GAL attr for user phone", p.GALUserPhoneAttr),
      Text("GALUserPhotoAttr", "GAL attr for user photo", p.GALUserPhotoAttr),
      Text("GALUserBirthdayAttr", "GAL attr for user birthday",
           p.GALUserBirthdayAttr),
      Text("GALUserAddressAttr", "GAL attr for user address",
           p.GALUserAddressAttr),
      Text("GALUserOrganizationAttr", "GAL attr for user organization",
           p.GALUserOrganizationAttr),
      Text("GALUserRoleAttr", "GAL attr for user role", p.GALUserRoleAttr),
  }));
  // Separate from GroupNameAttr and GroupMailAttr above, so the address list can read other
  // attributes than mail expansion does.
  form.push_back(Group({
      Text("GALGroupNameAttr", "GAL attr for group name", p.GALGroupNameAttr),
      Text("GALGroupEmailAttr", "GAL attr for group email",
           p.GALGroupEmailAttr),
  }));
  // Name and email may point to the same attribute, as in the tests, where both are cn.
  form.push_back(Group({
      Text("GALAliasNameAttr", "GAL attr for alias name", p.GALAliasNameAttr),
      Text("GALAliasEmailAttr", "GAL attr for alias email",
           p.GALAliasEmailAttr),
  }));
  return form;
}

}  // namespace vorn::plugin_userdb_ldap
