// The checks of the names and mail domains that the console's binding forms
// take: a refused value shows the form again with a message.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/commerr.h"

namespace vorn::ctl_ng::tools {

// Whether `text` holds a letter or a decimal digit of any script: the test
// of a provider's name.
bool HasLetterOrDigit(std::string_view text);

// Whether `domain` may be bound as a mail domain: it holds a letter or a
// digit, and no "/", "\", "|", white space or control character, since it
// names a directory of the mail storage and sits inside settings keys.
// Refused domains are answered with "Неправильный почтовый домен".
bool ValidMailDomain(std::string_view domain);

// The form in which a new mail domain typed as `domain` (one that passes
// ValidMailDomain) is stored, so that mail to it is found: without a
// trailing dot, and an internationalized name in its ASCII form
// ("xn--…", IDNA as UTS #46 gives it, which also lower-cases letters).
// Refused for the field `label` (commerr::Refuse) when it holds "@", an
// empty label, a label that starts or ends with a hyphen or is longer than
// 63 characters in that form, or no ASCII form at all.
commerr::Result<std::string> AsciiMailDomain(std::string_view domain,
                                             const std::string& label);

}  // namespace vorn::ctl_ng::tools
