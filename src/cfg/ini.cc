/*
 * Parses INI text into nested maps and converts single values on request. Parse goes through the
 * text line by line and keeps a pointer to the section that receives the next keys; Value
 * lower-cases its key the same way, so both sides meet. Values are stored merely trimmed: escapes,
 * booleans and numbers are interpreted later by IniText, IniBool and IniInt, whose nullopt leaves
 * the choice of a default to the caller.
 */
#include "cfg/ini.h"

#include <charconv>
#include <limits>

#include <fmt/core.h>

namespace vorn::cfg {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Strips all quotes of either kind from both ends, not one matching pair, so "'a'" gives a. The
// bounds keep the two ends from crossing when the value is nothing but quotes; the result is then
// empty.
std::string_view TrimQuotes(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  return s.substr(b, e - b);
}

// Folds ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes. The caller must have ruled out surrogates and values above 0x10FFFF.
// For example 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

commerr::Result<IniFile> IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Inserting into a std::map does not move its elements, so this pointer stays valid while
  // sections are added.
  std::map<std::string, std::string>* current = nullptr;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a final newline nl is npos and substr takes the rest. Trimming also removes the "\r"
    // of CRLF line ends.
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        return commerr::Fail(commerr::New(
            fmt::format("ini: unclosed section at line {}: {}", line_no, line)));
      }
      // Creates the section even if no key follows, so HasSection finds it. A repeated header
      // reopens the existing section, and later keys overwrite earlier ones. Spaces inside the
      // brackets stay part of the name.
      current = &ini.sections_[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    // The first "=" splits the line, so a value may contain more of them. The line is already
    // trimmed, so position 0 means that the key is missing.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return commerr::Fail(commerr::New(
          fmt::format("ini: invalid line {}: {}", line_no, line)));
    }
    if (current == nullptr) continue;  // before the first section
    (*current)[Lower(TrimSpace(line.substr(0, eq)))] =
        std::string(TrimQuotes(TrimSpace(line.substr(eq + 1))));
  }
  return ini;
}

bool IniFile::HasSection(const std::string& section) const {
  return sections_.contains(section);
}

std::optional<std::string> IniFile::Value(const std::string& section,
                                          std::string_view key) const {
  auto sec = sections_.find(section);
  if (sec == sections_.end()) return std::nullopt;
  auto it = sec->second.find(Lower(key));
  if (it == sec->second.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> IniText(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Neither may stand bare inside a double-quoted literal, so a"b does not convert.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= raw.size()) return std::nullopt;
    switch (char e = raw[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // i is at the letter, so the last digit is at i + n and must lie inside the text.
        if (i + n >= raw.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          int d = HexDigit(raw[i + k]);
          if (d < 0) return std::nullopt;
          v = v * 16 + d;
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          AppendUtf8(out, v);
        }
        break;
      }
      default: {
        // An octal escape needs exactly three digits: \101 is 64 + 0 + 1 = 65, "A". \400 would be
        // 256 and fails the range check below.
        if (e < '0' || e > '7' || i + 2 >= raw.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) {
          char d = raw[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  return out;
}

std::optional<bool> IniBool(std::string_view raw) {
  if (raw == "1" || raw == "t" || raw == "T" || raw == "TRUE" ||
      raw == "true" || raw == "True") {
    return true;
  }
  if (raw == "0" || raw == "f" || raw == "F" || raw == "FALSE" ||
      raw == "false" || raw == "False") {
    return false;
  }
  return std::nullopt;
}

std::optional<int64_t> IniInt(std::string_view raw) {
  bool negative = false;
  if (!raw.empty() && (raw[0] == '+' || raw[0] == '-')) {
    negative = raw[0] == '-';
    raw.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch; it goes to the octal one, where the remaining "x"
  // fails.
  if (raw.size() > 2 && raw[0] == '0' &&
      (raw[1] == 'x' || raw[1] == 'X' || raw[1] == 'o' || raw[1] == 'O' ||
       raw[1] == 'b' || raw[1] == 'B')) {
    char p = static_cast<char>(raw[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
    raw.remove_prefix(2);
  } else if (raw.size() > 1 && raw[0] == '0') {
    // "017" becomes 17 in base 8, which is 15, and "08" fails. A lone "0" does not come here and
    // is read as decimal.
    base = 8;
    raw.remove_prefix(1);
  }
  if (raw.empty()) return std::nullopt;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), mag, base);
  // from_chars stops at the first character that is no digit, so the end is compared to refuse
  // "12a". It takes no sign for an unsigned type, so "--5" fails too.
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    // The smallest int64_t has a magnitude of kMax + 1. Negating in unsigned arithmetic avoids
    // signed overflow for it.
    if (mag > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<int64_t>(mag);
}

}  // namespace vorn::cfg
