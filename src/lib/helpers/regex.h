// Named groups of regular-expression matches (RE2 syntax, groups written
// (?P<name>...)).
#pragma once

#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::helpers {

using GroupMap = std::map<std::string, std::string>;

// The first match's groups by name; the whole match and every unnamed group
// go under the empty name, the last of them winning; a group that took no
// part gives the empty text. No match gives nullopt.
std::optional<GroupMap> ReGroupsToMap(const re2::RE2& re,
                                      std::string_view text);

// One such map per match, in order; an empty match right after the previous
// match is skipped.
std::vector<GroupMap> ReGroupsToMapMultiple(const re2::RE2& re,
                                            std::string_view text);

}  // namespace vorn::helpers
