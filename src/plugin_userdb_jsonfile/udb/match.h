// How lookups compare an argument with a stored value.
#pragma once

#include <string>
#include <string_view>

namespace vorn::plugin_userdb_jsonfile::udb {

// The argument as lookups compare it: trimmed of white space, lower-cased.
std::string LookupKey(std::string_view arg);

// Whether `stored`, lower-cased (and not trimmed), equals `key`.
bool MatchesKey(std::string_view stored, std::string_view key);

}  // namespace vorn::plugin_userdb_jsonfile::udb
