// A small INI reader: case-sensitive section names, case-insensitive keys,
// values trimmed of white space and then of surrounding quotes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::cfg {

class IniFile {
 public:
  // Parses `text`. A section line without its closing "]" or a line
  // without "=" after at least one character fails.
  static commerr::Result<IniFile> Parse(std::string_view text);

  bool HasSection(const std::string& section) const;
  // The raw value of `key` (any letter case) in `section`.
  std::optional<std::string> Value(const std::string& section,
                                   std::string_view key) const;

 private:
  // section -> lower-cased key -> value
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Value conversions; nullopt when the text does not convert.
// A text value is read as the contents of a double-quoted literal, so
// backslash escapes are interpreted.
std::optional<std::string> IniText(std::string_view raw);
// 1, t, T, TRUE, true, True and their false forms.
std::optional<bool> IniBool(std::string_view raw);
// A signed integer with an optional 0x, 0o, 0b or leading-0 octal prefix.
std::optional<int64_t> IniInt(std::string_view raw);

}  // namespace vorn::cfg
