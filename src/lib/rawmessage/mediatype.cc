/*
 * Parses and formats media types and dispositions with their parameters. ParseMediaType cuts the
 * type off at the first ";", checks it, then collects the parameters under their names as written
 * but for letter case; JoinExtended then turns the RFC 2231 names into plain ones and decodes
 * their values. That needs the whole set first, since the sections of one value may come in any
 * order. FormatMediaType goes the other way and picks a plain, quoted or extended form for each
 * value. The helpers keep no state; the Consume and Trim ones work on views into the caller's
 * text.
 */
#include "lib/rawmessage/mediatype.h"

#include <fmt/format.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/charset/charset.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {
namespace {

// The highest RFC 2231 continuation index accepted; larger ones are kept
// as plain parameter names.
constexpr int kMaxSection = 9999;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail the
  // first test, as large ones the second.
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) ==
         std::string_view::npos;
}

// The length of the token at the start of `s`.
size_t TokenLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return i;
}

bool IsToken(std::string_view s) {
  return !s.empty() && TokenLength(s) == s.size();
}

// Checks "token" or "token/token".
commerr::Error CheckType(std::string_view type) {
  if (type.empty()) return commerr::New("mediatype: no media type");
  const size_t first = TokenLength(type);
  if (first == 0) return commerr::New("mediatype: expected token");
  // A single token passes, since dispositions such as "attachment" go through the same check.
  if (first == type.size()) return {};
  if (type[first] != '/') {
    return commerr::New("mediatype: expected slash after first token");
  }
  const std::string_view sub = type.substr(first + 1);
  const size_t second = TokenLength(sub);
  if (second == 0) return commerr::New("mediatype: expected token after slash");
  if (second != sub.size()) {
    return commerr::New("mediatype: unexpected content after media subtype");
  }
  return {};
}

// An unquoted value is read liberally: everything up to a blank, ";" or a
// double quote (mailers often leave "=" and "/" unquoted).
bool IsLooseValueChar(char c) {
  // The cast lets bytes from 0x80 up through where char is signed; without it they would compare
  // as less than a blank.
  return static_cast<unsigned char>(c) > ' ' && c != ';' && c != '"' &&
         c != 0x7f;
}

// Reads a value at the start of `s`; nothing on a malformed value.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (!s.starts_with('"')) {
    size_t i = 0;
    while (i < s.size() && IsLooseValueChar(s[i])) ++i;
    // An empty unquoted value is malformed, so "charset=" fails, while "charset=\"\"" gives an
    // empty string.
    if (i == 0) return std::nullopt;
    std::string value(s.substr(0, i));
    s.remove_prefix(i);
    return value;
  }
  std::string value;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return value;
    }
    // The backslash is dropped and the next character taken literally, so an escaped quote does
    // not close the value.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    value += s[i];
  }
  return std::nullopt;  // unclosed
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: "%E0" passes with i at 0 and size 3, while "%E" refuses the whole
    // value.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The parts of a parameter name: "name", "name*", "name*0", "name*0*".
struct ParamName {
  std::string base;
  int section = -1;  // -1: not a continuation
  // The name ended in "*": the value is percent-encoded and, alone or in section 0, starts with
  // its charset.
  bool extended = false;
};

// Gives "title*2*" as base "title", section 2, extended. A name whose part after "*" is no section
// number comes back whole, star included, as a plain parameter.
ParamName SplitName(const std::string& name) {
  const size_t star = name.find('*');
  if (star == std::string::npos) return {name};
  std::string_view rest = std::string_view(name).substr(star + 1);
  const std::string base = name.substr(0, star);
  if (rest.empty()) return {base, -1, true};
  const bool extended = rest.ends_with('*');
  if (extended) rest.remove_suffix(1);
  // No more than four digits and no leading zero, so each section has just one spelling and the
  // sum below cannot overflow.
  if (rest.empty() || rest.size() > 4 || (rest.size() > 1 && rest[0] == '0')) {
    return {name};
  }
  int section = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return {name};
    section = section * 10 + (c - '0');
  }
  if (section > kMaxSection) return {name};
  return {base, section, extended};
}

// `bytes` in `charset` as UTF-8; an empty charset leaves them as they are.
std::optional<std::string> ConvertToUtf8(std::string_view charset,
                                         std::string_view bytes) {
  if (charset.empty()) return std::string(bytes);
  auto text = charset::DecodeString(charset, bytes);
  if (!text) return std::nullopt;
  return *text;
}

// Splits "charset'language'text" into the charset and the text.
std::optional<std::pair<std::string_view, std::string_view>> SplitCharset(
    std::string_view value) {
  const size_t q1 = value.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const size_t q2 = value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  // The language between the quotes is dropped. Either part may be empty: "''x" gives an empty
  // charset and "x".
  return std::pair{value.substr(0, q1), value.substr(q2 + 1)};
}

// Decodes "charset'language'percent-encoded" to UTF-8.
std::optional<std::string> DecodeExtended(std::string_view value) {
  auto parts = SplitCharset(value);
  if (!parts) return std::nullopt;
  auto bytes = PercentDecode(parts->second);
  if (!bytes) return std::nullopt;
  return ConvertToUtf8(parts->first, *bytes);
}

// Joins the RFC 2231 forms into plain parameters. `raw` holds the names
// as written; the result is keyed by base name.
Params JoinExtended(const std::map<std::string, std::string>& raw) {
  Params out;
  // Keyed by number, so the order in which the sections were written does not matter.
  std::map<std::string, std::map<int, std::pair<std::string, bool>>> sections;
  std::map<std::string, std::string> extended;
  for (const auto& [name, value] : raw) {
    const ParamName n = SplitName(name);
    if (n.section >= 0) {
      sections[n.base][n.section] = {value, n.extended};
    } else if (n.extended) {
      extended[n.base] = value;
    } else {
      out[n.base] = value;
    }
  }
  for (const auto& [base, parts] : sections) {
    // Sections are joined from 0 up to the first missing one; the charset
    // is given at the start of section 0 when that one is extended.
    std::string charset;
    std::string bytes;
    bool ok = true;
    for (int i = 0; ok; ++i) {
      auto it = parts.find(i);
      // A gap ends the value: with sections 0, 1 and 3, the last is ignored.
      if (it == parts.end()) break;
      std::string_view text = it->second.first;
      if (!it->second.second) {
        // A section without the trailing "*" is taken literally, even between extended ones:
        // "a%20b", plain "%20c" and extended "%21" join to "a b%20c!".
        bytes += text;
        continue;
      }
      if (i == 0) {
        auto split = SplitCharset(text);
        if (!split) {
          ok = false;
          break;
        }
        charset = split->first;
        text = split->second;
      }
      // Sections are decoded to bytes first and converted only once joined, so a character may be
      // split across two sections.
      auto decoded = PercentDecode(text);
      if (!decoded)
        ok = false;
      else
        bytes += *decoded;
    }
    // When section 0 is missing or a section does not decode, a plain parameter of the same name
    // keeps its value.
    if (!ok || parts.find(0) == parts.end()) continue;
    if (auto utf8 = ConvertToUtf8(charset, bytes)) out[base] = *utf8;
  }
  // This runs last, so "name*" wins over both the sections and plain "name"; if it does not
  // decode, what they gave stands.
  for (const auto& [base, value] : extended) {
    if (auto decoded = DecodeExtended(value)) out[base] = *decoded;
  }
  return out;
}

// The characters that an extended value may hold unescaped. "%", "'" and "*" are left out because
// they have a meaning in that form.
bool IsAttrChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool IsMediaType(std::string_view media_type, std::string_view want) {
  return EqualFold(media_type, want);
}

bool IsOfType(std::string_view media_type, std::string_view top) {
  // The size test comes first so that the index is in range. The "/" must follow at once: "text"
  // alone and "textual/x" are not of type "text".
  return media_type.size() > top.size() && media_type[top.size()] == '/' &&
         EqualFold(media_type.substr(0, top.size()), top);
}

commerr::Result<MediaType> ParseMediaType(std::string_view value) {
  const size_t semicolon = value.find(';');
  MediaType out;
  // Without a semicolon the position is npos, and substr then takes the whole value.
  out.type = AsciiLowerString(Trim(value.substr(0, semicolon)));
  if (auto err = CheckType(out.type)) return commerr::Fail(err);
  if (semicolon == std::string_view::npos) return out;

  std::map<std::string, std::string> raw;
  // The rest starts at the semicolon itself, since each turn of the loop expects one before a
  // parameter.
  std::string_view rest = value.substr(semicolon);
  const auto invalid = [] {
    return commerr::Fail(commerr::New("mediatype: invalid parameter"));
  };
  for (;;) {
    rest = TrimLeft(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return invalid();
    rest = TrimLeft(rest.substr(1));
    // A following ";" is left for the next turn to take, so "a=1;;" and a trailing ";" are
    // accepted.
    if (rest.empty() || rest.front() == ';') continue;  // empty parameter
    const size_t name_len = TokenLength(rest);
    if (name_len == 0) return invalid();
    std::string name = AsciiLowerString(rest.substr(0, name_len));
    rest = TrimLeft(rest.substr(name_len));
    if (!rest.starts_with('=')) return invalid();
    rest = TrimLeft(rest.substr(1));
    auto param = ConsumeValue(rest);
    if (!param) return invalid();
    // Names are compared in lower case but with their stars: "a=1; A=2" is a duplicate, "name" and
    // "name*" are not.
    if (!raw.emplace(std::move(name), std::move(*param)).second) {
      return commerr::Fail(commerr::New("mediatype: duplicate parameter name"));
    }
  }
  out.params = JoinExtended(raw);
  return out;
}

commerr::Result<std::string> FormatMediaType(std::string_view type,
                                             const Params& params) {
  std::string out = AsciiLowerString(type);
  if (auto err = CheckType(out)) return commerr::Fail(err);
  for (const auto& [name, value] : params) {
    if (!IsToken(name)) {
      return commerr::Fail(commerr::New(
          fmt::format("mediatype: invalid parameter name {:?}", name)));
    }
    out += "; ";
    out += AsciiLowerString(name);
    // The value must be UTF-8 already, since its bytes are written under that label without
    // conversion.
    if (!IsAscii(value)) {
      out += "*=utf-8''";
      for (char c : value) {
        if (IsAttrChar(c)) {
          out += c;
        } else {
          // Each byte is escaped by itself, so a two-byte letter gives two escapes, such as
          // "%D0%BE".
          out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
      }
    } else if (IsToken(value)) {
      out += '=';
      out += value;
    } else {
      out += "=\"";
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

}  // namespace vorn::rawmessage
