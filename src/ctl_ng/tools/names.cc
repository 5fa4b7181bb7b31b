#include "ctl_ng/tools/names.h"

#include <unicode/uidna.h>

#include "lib/commerr/refusal.h"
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

namespace {

// IDNA as UTS #46 defines it, without the transitional mappings ("ß" stays
// itself); immutable, so shared by every request.
commerr::Result<const UIDNA*> Idna() {
  static UErrorCode status = U_ZERO_ERROR;
  static const UIDNA* const idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
      &status);
  if (U_FAILURE(status)) {
    return commerr::Fail(commerr::Trace(commerr::New(
        std::string("IDNA is not available: ") + u_errorName(status))));
  }
  return idna;
}

}  // namespace

commerr::Result<std::string> AsciiMailDomain(std::string_view domain,
                                             const std::string& label) {
  auto refuse = [&label](const char* need) {
    return commerr::Fail(commerr::Refuse(label, need));
  };
  // An address typed for a domain would bind a domain no mail names.
  if (domain.find('@') != std::string_view::npos) {
    return refuse("нужно имя домена без «@»");
  }
  auto idna = Idna();
  if (!idna) return commerr::Fail(idna.error());
  std::string ascii(domain.size() + 16, '\0');
  UIDNAInfo info;
  UErrorCode status;
  // Into `ascii` as it is sized; answers the size the form needs.
  auto convert = [&] {
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    return uidna_nameToASCII_UTF8(
        *idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
        static_cast<int32_t>(ascii.size()), &info, &status);
  };
  int32_t size = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    ascii.resize(size);
    size = convert();
  }
  if (U_FAILURE(status)) {
    return refuse("имя домена нельзя записать в форме ASCII (xn--…)");
  }
  ascii.resize(size);
  // "--" in a label's third and fourth places is reserved for ACE prefixes
  // other than "xn--", yet such names exist.
  const uint32_t errors = info.errors & ~UIDNA_ERROR_HYPHEN_3_4;
  if (errors & UIDNA_ERROR_EMPTY_LABEL) {
    return refuse("нужно имя домена без пустых частей между точками");
  }
  if (errors & (UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN)) {
    return refuse("части имени домена не могут начинаться или кончаться «-»");
  }
  if (errors & UIDNA_ERROR_LABEL_TOO_LONG) {
    return refuse(
        "каждая часть имени домена — не длиннее 63 знаков в форме ASCII "
        "(xn--…)");
  }
  if (errors & UIDNA_ERROR_DOMAIN_NAME_TOO_LONG) {
    return refuse("имя домена — не длиннее 253 знаков в форме ASCII (xn--…)");
  }
  if (errors != 0) {
    return refuse("имя домена нельзя записать в форме ASCII (xn--…)");
  }
  // The root's empty label, which ends a fully qualified name (an empty
  // label before it is refused above); mail names the domain without it.
  if (ascii.ends_with('.')) ascii.pop_back();
  return ascii;
}

}  // namespace vorn::ctl_ng::tools
