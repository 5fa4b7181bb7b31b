// JSON text in the form the stored files of this system use: compact or
// indented with one tab per level, "<", ">" and "&" written as \u003c,
// \u003e and \u0026 (also U+2028 and U+2029 escaped), invalid UTF-8 replaced
// by U+FFFD, and no final line feed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorn::gojson {

using Json = nlohmann::ordered_json;

// Compact text.
std::string Marshal(const Json& value);
// One tab per level of indentation.
std::string MarshalIndent(const Json& value);

}  // namespace vorn::gojson
