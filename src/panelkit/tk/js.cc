/*
 * Turns a message into the body of a JavaScript string in one pass over its bytes, and wraps it in
 * a confirm call. ConfirmScript supplies the surrounding single quotes itself, so callers pass
 * bare text.
 */
#include "panelkit/tk/js.h"

namespace vorn::tk {

std::string JsStringContents(std::string_view text, bool drop_quotes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\'':
      case '"':
        if (!drop_quotes) {
          out += '\\';
          out += c;
        }
        // Continues the for loop, not the switch, so a dropped quote leaves no trace.
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line inside a script.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips two bytes; the loop's own increment passes the third.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string ConfirmScript(std::string_view warn, bool drop_quotes) {
  return "return confirm('" + JsStringContents(warn, drop_quotes) + "');";
}

}  // namespace vorn::tk
