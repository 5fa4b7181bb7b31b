// Search filter values and member names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::plugin_userdb_ldap::udb {

// `value` escaped for a search filter: each "(", ")", "*", "\", NUL and
// every byte above 0x7F becomes "\" and two lower-case hexadecimal digits.
std::string EscapeFilterValue(std::string_view value);

// The value of the first attribute of the first RDN of `dn`, unescaped
// ("cn=Smith\2C Ann,ou=x" names "Smith, Ann"); none when `dn` does not
// parse or is empty.
std::optional<std::string> MemberName(const std::string& dn);

}  // namespace vorn::plugin_userdb_ldap::udb
