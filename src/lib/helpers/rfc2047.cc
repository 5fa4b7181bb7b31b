#include "lib/helpers/rfc2047.h"

#include <optional>

#include "lib/helpers/base64.h"
#include "lib/helpers/charset/charset.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"

namespace vorn::helpers {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
// An encoded word is at most 75 characters: "=?utf-8?q?" and "?=" leave 63.
constexpr size_t kMaxContent = 75 - 10 - 2;
constexpr size_t kMaxBase64Raw = kMaxContent / 4 * 3;  // 45 bytes

bool IsVchar(unsigned char c) { return c >= '!' && c <= '~'; }
bool IsWsp(unsigned char c) { return c == ' ' || c == '\t'; }

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool AllPrintable(std::string_view text) {
  for (unsigned char c : text) {
    if (!IsVchar(c) && !IsWsp(c)) return false;
  }
  return true;
}

// Q text: a space as "_", the safe printable bytes as themselves, all others
// as "=XX".
void AppendQ(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == ' ') {
      out.push_back('_');
    } else if (IsVchar(c) && c != '=' && c != '?' && c != '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Encoded words split between whole characters, each within 75 characters.
std::string EncodeWords(std::string_view text, bool b) {
  const std::string open = b ? "=?utf-8?b?" : "=?utf-8?q?";
  std::string out = open;
  if (b) {
    size_t last = 0, len = 0;
    for (size_t i = 0; i < text.size();) {
      size_t n = uc::DecodeRune(text.substr(i)).size;
      if (len + n > kMaxBase64Raw) {
        out += internal::Base64Encode(text.substr(last, i - last));
        out += "?= " + open;
        last = i;
        len = 0;
      }
      len += n;
      i += n;
    }
    out += internal::Base64Encode(text.substr(last));
  } else {
    size_t len = 0;
    for (size_t i = 0; i < text.size();) {
      auto c = static_cast<unsigned char>(text[i]);
      size_t n = 1, enc = 1;
      if (!(c >= ' ' && c <= '~' && c != '=' && c != '?' && c != '_')) {
        n = uc::DecodeRune(text.substr(i)).size;
        enc = 3 * n;
      }
      if (len + enc > kMaxContent) {
        out += "?= " + open;
        len = 0;
      }
      AppendQ(out, text.substr(i, n));
      len += enc;
      i += n;
    }
  }
  out += "?=";
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> DecodeWordText(char encoding,
                                          std::string_view text) {
  if (encoding == 'B' || encoding == 'b') return internal::Base64Decode(text);
  if (encoding == 'Q' || encoding == 'q') return DecodeQ(text);
  return std::nullopt;
}

// The UTF-8 of `content` in one of the three charsets decoded here.
std::optional<std::string> Convert(std::string_view charset_name,
                                   std::string_view content) {
  for (std::string_view known : {"utf-8", "us-ascii", "iso-8859-1"}) {
    if (!uc::EqualFoldAscii(charset_name, known)) continue;
    auto text = charset::DecodeString(known, content);
    if (!text) return std::nullopt;
    return *text;
  }
  return std::nullopt;
}

bool HasNonWhitespace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  }
  return false;
}

// Nullopt when a word is in a charset not decoded here.
std::optional<std::string> DecodeHeader(std::string_view header) {
  size_t first = header.find("=?");
  if (first == std::string_view::npos) return std::string(header);
  std::string out(header.substr(0, first));
  header.remove_prefix(first);
  bool between_words = false;
  while (true) {
    size_t start = header.find("=?");
    if (start == std::string_view::npos) break;
    size_t cur = start + 2;
    size_t q = header.find('?', cur);
    if (q == std::string_view::npos) break;
    std::string_view charset_name = header.substr(cur, q - cur);
    cur = q + 1;
    if (header.size() < cur + 4) break;  // room for "Q??="
    char encoding = header[cur++];
    if (header[cur++] != '?') break;
    size_t close = header.find("?=", cur);
    if (close == std::string_view::npos) break;
    std::string_view text = header.substr(cur, close - cur);
    size_t end = close + 2;
    std::optional<std::string> content = DecodeWordText(encoding, text);
    if (!content) {
      // Not a word after all: keep "=?" and look on behind it.
      between_words = false;
      out.append(header.substr(0, start + 2));
      header.remove_prefix(start + 2);
      continue;
    }
    // White space between two encoded words is dropped.
    if (start > 0 &&
        (!between_words || HasNonWhitespace(header.substr(0, start)))) {
      out.append(header.substr(0, start));
    }
    std::optional<std::string> decoded = Convert(charset_name, *content);
    if (!decoded) return std::nullopt;
    out += *decoded;
    header.remove_prefix(end);
    between_words = true;
  }
  out.append(header);
  return out;
}

}  // namespace

std::string EncodeRFC2047(std::string_view text) {
  if (text.empty()) return {};
  if (AllPrintable(text)) return QuoteString(text);
  bool b =
      text.find_first_of("\"#$%&'(),.:;<>@[]^`{|}~") != std::string_view::npos;
  return EncodeWords(text, b);
}

std::string DecodeRFC2047(std::string_view text) {
  std::optional<std::string> decoded = DecodeHeader(text);
  if (!decoded || decoded->empty()) return std::string(text);
  return *decoded;
}

}  // namespace vorn::helpers
