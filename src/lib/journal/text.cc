/*
 * Makes outside text fit for a single journal line, either whole with its control bytes written
 * out, or quoted and limited in length.
 */
#include "lib/journal/text.h"

#include <fmt/format.h>

namespace vorn::journal {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // As a signed char, a UTF-8 byte would be negative and be taken for a control byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02X}", byte);
    }
  }
  return out;
}

std::string Quoted(std::string_view value) {
  if (value.size() <= kQuotedBytes) return fmt::format("{:?}", value);
  // The value is longer than the limit here, so value[cut] exists. With two-byte characters
  // starting at odd offsets, byte 256 is a continuation byte and the cut moves to 255.
  size_t cut = kQuotedBytes;
  // Back to the first byte of the character that would be split.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return fmt::format("{:?}... ({} bytes)", value.substr(0, cut), value.size());
}

}  // namespace vorn::journal
