/*
 * Rebuilds the text rune by rune, looking back one input rune at each LF.
 */
#include "lib/helpers/crlf.h"

#include "lib/helpers/uc/utf8.h"

namespace vorn::helpers {

std::string StringCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  char32_t prev = 0;
  while (!text.empty()) {
    uc::Rune r = uc::DecodeRune(text);
    text.remove_prefix(r.size);
    // "a\n\r\nb" becomes "a\r\n\r\nb"; a lone CR stays as it is.
    if (r.value == '\n' && prev != '\r') out.push_back('\r');
    uc::AppendRune(out, r.value);
    prev = r.value;
  }
  return out;
}

}  // namespace vorn::helpers
