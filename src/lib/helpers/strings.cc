/*
 * Helpers for lists of strings, plus two checks on single texts. The list functions leave their
 * input as it is and return a new list in the same order; StringSet::Exclude instead changes its
 * set in place.
 */
#include "lib/helpers/strings.h"

#include <algorithm>

#include "lib/helpers/uc/uc.h"

namespace vorn::helpers {

Strings StringSliceWoEmpty(const Strings& list) {
  Strings out;
  for (const std::string& s : list) {
    // The trimmed view decides and is also what gets stored, so " a " comes out as "a".
    std::string_view t = uc::TrimSpace(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Strings StringSliceWoSpaces(const Strings& list) {
  Strings out;
  for (const std::string& s : list) {
    std::string t(uc::TrimSpace(s));
    // Only the space character is removed inside the text: " a b " becomes "ab", but a tab between
    // letters stays.
    std::erase(t, ' ');
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Strings StringSliceToLower(const Strings& list) {
  Strings out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(uc::ToLower(s));
  return out;
}

Strings StringSliceToUpper(const Strings& list) {
  Strings out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(uc::ToUpper(s));
  return out;
}

bool StringSliceContains(const Strings& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

Strings StringSliceExtend(const Strings& list, const Strings& other) {
  Strings out = list;
  out.insert(out.end(), other.begin(), other.end());
  return out;
}

Strings StringSliceFilter(const std::function<bool(const std::string&)>& keep,
                          const Strings& list) {
  Strings out;
  for (const std::string& s : list) {
    if (keep(s)) out.push_back(s);
  }
  return out;
}

Strings StringSliceFuncMap(
    const std::function<std::string(const std::string&)>& f,
    const Strings& list) {
  Strings out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(f(s));
  return out;
}

Strings StringStringMapKeys(const std::map<std::string, std::string>& m) {
  Strings out;
  out.reserve(m.size());
  // A std::map is walked in key order, so the keys come out sorted.
  for (const auto& [key, value] : m) out.push_back(key);
  return out;
}

void StringSet::Exclude(const Strings& list) {
  for (const std::string& s : list) data_.erase(s);
}

bool HasC0Control(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20 without
  // the cast, so UTF-8 text would be reported. DEL (0x7F) is not counted.
  return std::ranges::any_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool IsDnsName(std::string_view name) {
  auto let_dig = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  };
  if (name.empty() || name.size() > 253) return false;
  while (true) {
    size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || !let_dig(label.front()) ||
        !let_dig(label.back())) {
      return false;
    }
    for (char c : label) {
      if (!let_dig(c) && c != '-') return false;
    }
    // The last label has no dot after it; returning here also keeps npos out of the dot + 1 below.
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

}  // namespace vorn::helpers
