// String lists and a string set.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorn::helpers {

using Strings = std::vector<std::string>;

// The elements trimmed of white space at both ends, empty ones dropped.
Strings StringSliceWoEmpty(const Strings& list);
// The elements trimmed, every " " inside removed, empty ones dropped.
Strings StringSliceWoSpaces(const Strings& list);
Strings StringSliceToLower(const Strings& list);
Strings StringSliceToUpper(const Strings& list);
bool StringSliceContains(const Strings& list, std::string_view text);
// `list` followed by `other`, duplicates kept.
Strings StringSliceExtend(const Strings& list, const Strings& other);
Strings StringSliceFilter(const std::function<bool(const std::string&)>& keep,
                          const Strings& list);
Strings StringSliceFuncMap(
    const std::function<std::string(const std::string&)>& f,
    const Strings& list);
// In no fixed order.
Strings StringStringMapKeys(const std::map<std::string, std::string>& m);
// Whether `text` holds a C0 control byte (0x00 to 0x1F: NUL, CR, LF, tab
// and the rest), which a stored value must not carry into a key or a line.
bool HasC0Control(std::string_view text);

// Whether `name` is a DNS name of letters, digits and hyphens: labels of 1
// to 63 characters, neither starting nor ending with a hyphen, separated by
// single dots, at most 253 characters in all. An IPv4 address passes too.
bool IsDnsName(std::string_view name);

// A set of texts without order.
class StringSet {
 public:
  void Add(const std::string& text) { data_.insert(text); }
  void Extend(const Strings& list) { data_.insert(list.begin(), list.end()); }
  void Del(const std::string& text) { data_.erase(text); }
  void Exclude(const Strings& list);
  // The members, in no fixed order.
  Strings Get() const { return Strings(data_.begin(), data_.end()); }
  size_t Len() const { return data_.size(); }

 private:
  std::unordered_set<std::string> data_;
};

inline StringSet NewStringSet() { return StringSet(); }

}  // namespace vorn::helpers
