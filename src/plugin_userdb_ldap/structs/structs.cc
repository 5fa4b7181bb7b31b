/*
 * Turns a settings record into a JSON object by assigning one member per field; the order of the
 * assignments is the order in which members come out, so a new field belongs at the same place
 * here as in the struct.
 */
#include "plugin_userdb_ldap/structs/structs.h"

namespace vorn::plugin_userdb_ldap::structs {

// Empty texts and false flags are written too, so the object has 37 members whatever the record
// holds.
gojson::Json ToJson(const LdapConnectionParams& p) {
  gojson::Json j = gojson::Json::object();
  j["CacheTTL"] = p.CacheTTL;
  j["UserQuotaAttr"] = p.UserQuotaAttr;
  j["UserRDNAttr"] = p.UserRDNAttr;
  j["MemberofAttr"] = p.MemberofAttr;
  j["UserMailAttr"] = p.UserMailAttr;
  j["AliasObjectclass"] = p.AliasObjectclass;
  j["AliasMailAttr"] = p.AliasMailAttr;
  j["AliasRedirectAttr"] = p.AliasRedirectAttr;
  j["AlternateMailAttr"] = p.AlternateMailAttr;
  j["UserObjectclass"] = p.UserObjectclass;
  j["GroupObjectclass"] = p.GroupObjectclass;
  j["GroupMailAttr"] = p.GroupMailAttr;
  j["GroupMemberAttr"] = p.GroupMemberAttr;
  j["GroupMemberDn"] = p.GroupMemberDn;
  j["GroupNameAttr"] = p.GroupNameAttr;
  j["MasterUserGroup"] = p.MasterUserGroup;
  j["MasterUserGroupNameAttr"] = p.MasterUserGroupNameAttr;
  // The list keeps its order and becomes a JSON array.
  j["ConnectURIs"] = p.ConnectURIs;
  j["ConnectBindDN"] = p.ConnectBindDN;
  // The password is copied as it stands, so code that shows the result has to blank it first.
  j["ConnectPassword"] = p.ConnectPassword;
  j["ConnectBaseDN"] = p.ConnectBaseDN;
  j["EmailAlternate"] = p.EmailAlternate;
  j["EmailRedirect"] = p.EmailRedirect;
  j["EmailGroups"] = p.EmailGroups;
  j["GALObjectsFilter"] = p.GALObjectsFilter;
  j["GALUserNameAttr"] = p.GALUserNameAttr;
  j["GALUserEmailAttr"] = p.GALUserEmailAttr;
  j["GALUserPhoneAttr"] = p.GALUserPhoneAttr;
  j["GALUserPhotoAttr"] = p.GALUserPhotoAttr;
  j["GALUserBirthdayAttr"] = p.GALUserBirthdayAttr;
  j["GALUserAddressAttr"] = p.GALUserAddressAttr;
  j["GALUserOrganizationAttr"] = p.GALUserOrganizationAttr;
  j["GALUserRoleAttr"] = p.GALUserRoleAttr;
  j["GALGroupNameAttr"] = p.GALGroupNameAttr;
  j["GALGroupEmailAttr"] = p.GALGroupEmailAttr;
  j["GALAliasNameAttr"] = p.GALAliasNameAttr;
  j["GALAliasEmailAttr"] = p.GALAliasEmailAttr;
  return j;
}

}  // namespace vorn::plugin_userdb_ldap::structs
