/*
 * Trims and lower-cases a domain; one of only white space becomes empty.
 */
#include "lib/vornfuncs/mail_domain.h"

#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/base/form_text.h"

namespace vorn::vornfuncs {

std::string NormalMailDomain(std::string_view domain) {
  return uc::ToLower(vornsettings::base::TrimSpace(domain));
}

}  // namespace vorn::vornfuncs
