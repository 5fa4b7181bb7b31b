#include "ctl_ng/tools/names.h"

#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/helpers/uc/words.h"

namespace vorn::ctl_ng::tools {

bool HasLetterOrDigit(std::string_view text) {
  for (char32_t c : uc::ToRunes(text)) {
    if (!uc::SepIsNotAlphaNum(c)) return true;
  }
  return false;
}

bool ValidMailDomain(std::string_view domain) {
  if (!HasLetterOrDigit(domain)) return false;
  for (char32_t c : uc::ToRunes(domain)) {
    if (c == '/' || c == '\\' || c == '|' || uc::IsSpace(c) ||
        uc::IsControl(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace vorn::ctl_ng::tools
