/*
 * Removes a prefix by decoding both strings to characters and comparing them in lower case, so the
 * cut cannot split a multibyte character.
 */
#include <unicode/uchar.h>

#include "lib/helpers/uc/utf8.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parser_tools {

std::string TrimPrefixCI(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return std::string(text);
  std::u32string runes = uc::ToRunes(text);
  std::u32string want = uc::ToRunes(prefix);
  // Enough bytes can still be too few characters, and the loop would then index past the end.
  if (runes.size() < want.size()) return std::string(text);
  for (size_t i = 0; i < want.size(); ++i) {
    if (u_tolower(static_cast<UChar32>(runes[i])) !=
        u_tolower(static_cast<UChar32>(want[i]))) {
      return std::string(text);
    }
  }
  return uc::FromRunes(std::u32string_view(runes).substr(want.size()));
}

}  // namespace vorn::parser_tools
