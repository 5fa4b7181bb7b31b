/*
 * Converts folder names in either direction with a new transformer for each call, and turns a
 * failed transform into an empty string.
 */
#include "lib/helpers/folders.h"

#include "lib/helpers/utf7/utf7.h"

namespace vorn::helpers {

std::string ToImap4Utf7(std::string_view name) {
  auto enc = utf7::Encoding.NewEncoder();
  return utf7::TransformString(*enc, name).value_or(std::string());
}

std::string FromImap4Utf7(std::string_view name) {
  auto dec = utf7::Encoding.NewDecoder();
  return utf7::TransformString(*dec, name).value_or(std::string());
}

}  // namespace vorn::helpers
