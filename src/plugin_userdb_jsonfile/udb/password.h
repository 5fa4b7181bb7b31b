// Password digests as the database stores them.
#pragma once

#include <string>
#include <string_view>

namespace vorn::plugin_userdb_jsonfile::udb {

// SHA-512 of the password's bytes as 128 lower-case hexadecimal digits,
// without salt or prefix.
std::string PasswordDigest(std::string_view password);

// Whether `password` has the digest `stored`, compared in constant time.
bool PasswordMatches(std::string_view password, std::string_view stored);

}  // namespace vorn::plugin_userdb_jsonfile::udb
