#include "lib/gojson/gojson.h"

namespace vorn::gojson {
namespace {

// "<", ">" and "&" can only stand inside strings in JSON text, so escaping
// them over the whole text touches string contents only.
std::string EscapeHtmlAndSeparators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Marshal(const Json& value) {
  return EscapeHtmlAndSeparators(
      value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string MarshalIndent(const Json& value) {
  return EscapeHtmlAndSeparators(
      value.dump(1, '\t', false, Json::error_handler_t::replace));
}

}  // namespace vorn::gojson
