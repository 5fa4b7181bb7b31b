/*
 * Runs RE2 searches and turns each match into a map from group name to matched text. The two
 * public functions share one path: MatchAt fills a vector of views into the text, then ToMap
 * copies those views into strings, so the maps do not depend on the text afterwards.
 */
#include "lib/helpers/regex.h"

#include "lib/helpers/uc/utf8.h"

namespace vorn::helpers {
namespace {

// Group 0, the whole match, is the first of the unnamed groups.
GroupMap ToMap(const re2::RE2& re,
               const std::vector<re2::StringPiece>& groups) {
  const std::map<int, std::string>& names = re.CapturingGroupNames();
  GroupMap m;
  for (size_t i = 0; i < groups.size(); ++i) {
    auto it = names.find(static_cast<int>(i));
    std::string name = it == names.end() ? std::string() : it->second;
    // Assignment lets a later group replace an earlier one of the same name: (a)(?P<x>b) on "ab"
    // first stores "ab" under the empty name, then "a".
    m[name] = std::string(std::string_view(groups[i]));
  }
  return m;
}

bool MatchAt(const re2::RE2& re, std::string_view text, size_t pos,
             std::vector<re2::StringPiece>& groups) {
  groups.assign(re.NumberOfCapturingGroups() + 1, re2::StringPiece());
  return re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()));
}

}  // namespace

std::optional<GroupMap> ReGroupsToMap(const re2::RE2& re,
                                      std::string_view text) {
  std::vector<re2::StringPiece> groups;
  if (!MatchAt(re, text, 0, groups)) return std::nullopt;
  return ToMap(re, groups);
}

std::vector<GroupMap> ReGroupsToMapMultiple(const re2::RE2& re,
                                            std::string_view text) {
  std::vector<GroupMap> out;
  std::vector<re2::StringPiece> groups;
  size_t pos = 0;
  std::optional<size_t> prev_end;
  while (pos <= text.size() && MatchAt(re, text, pos, groups)) {
    size_t start = groups[0].data() - text.data();
    size_t end = start + groups[0].size();
    bool accept = true;
    // A match cannot start before pos, so ending there means it is empty. With a* on "baac" the
    // matches kept are "" at 0, "aa" at 1 and "" at 4; the empty one at 3 touches "aa" and is
    // dropped.
    if (end == pos) {
      // An empty match: never right after the previous match; the search
      // goes on one character further.
      if (prev_end == start) accept = false;
      // At the end of the text a step of 1 takes pos past text.size(), which ends the loop.
      pos += pos < text.size() ? uc::DecodeRune(text.substr(pos)).size : 1;
    } else {
      pos = end;
    }
    prev_end = end;
    if (accept) out.push_back(ToMap(re, groups));
  }
  return out;
}

}  // namespace vorn::helpers
