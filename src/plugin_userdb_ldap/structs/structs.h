// The settings record of one LDAP user-database instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/gojson/gojson.h"

namespace vorn::plugin_userdb_ldap::structs {

struct LdapConnectionParams {
  int64_t CacheTTL = 0;  // seconds, never below 10 once read
  std::string UserQuotaAttr;
  std::string UserRDNAttr;
  std::string MemberofAttr;
  std::string UserMailAttr;
  std::string AliasObjectclass;
  std::string AliasMailAttr;
  std::string AliasRedirectAttr;
  std::string AlternateMailAttr;
  std::string UserObjectclass;
  std::string GroupObjectclass;
  std::string GroupMailAttr;
  std::string GroupMemberAttr;
  bool GroupMemberDn = false;
  std::string GroupNameAttr;
  std::string MasterUserGroup;
  std::string MasterUserGroupNameAttr;
  std::vector<std::string> ConnectURIs;
  std::string ConnectBindDN;
  std::string ConnectPassword;  // secret: never shown or logged
  std::string ConnectBaseDN;
  bool EmailAlternate = false;
  bool EmailRedirect = false;
  bool EmailGroups = false;
  std::string GALObjectsFilter;
  std::string GALUserNameAttr;
  std::string GALUserEmailAttr;
  std::string GALUserPhoneAttr;
  std::string GALUserPhotoAttr;
  std::string GALUserBirthdayAttr;
  std::string GALUserAddressAttr;
  std::string GALUserOrganizationAttr;
  std::string GALUserRoleAttr;
  std::string GALGroupNameAttr;
  std::string GALGroupEmailAttr;
  std::string GALAliasNameAttr;
  std::string GALAliasEmailAttr;

  bool operator==(const LdapConnectionParams&) const = default;
};

// The record as a JSON object whose members are the field names, in field
// order.
gojson::Json ToJson(const LdapConnectionParams& params);

}  // namespace vorn::plugin_userdb_ldap::structs
