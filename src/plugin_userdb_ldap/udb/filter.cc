/*
 * Escapes text for directory search filters and takes the leading value out of a DN through
 * libldap's parser.
 */
#include "plugin_userdb_ldap/udb/filter.h"

#include <fmt/core.h>
#include <ldap.h>

namespace vorn::plugin_userdb_ldap::udb {

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Where char is signed, 0xC3 would be negative and never exceed 0x7F.
    auto byte = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '*' || c == '\\' || c == '\0' ||
        byte > 0x7F) {
      out += fmt::format("\\{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> MemberName(const std::string& dn) {
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> name;
  // An empty DN parses successfully into a null list, so success alone does not promise an RDN.
  if (parsed != nullptr && parsed[0] != nullptr && parsed[0][0] != nullptr) {
    const berval& v = parsed[0][0]->la_value;
    name.emplace(v.bv_val, v.bv_len);
  }
  ldap_dnfree(parsed);
  return name;
}

}  // namespace vorn::plugin_userdb_ldap::udb
