// The checks of the names and mail domains that the console's binding forms
// take: a refused value shows the form again with a message.
#pragma once

#include <string_view>

namespace vorn::ctl_ng::tools {

// Whether `text` holds a letter or a decimal digit of any script: the test
// of a provider's name.
bool HasLetterOrDigit(std::string_view text);

// Whether `domain` may be bound as a mail domain: it holds a letter or a
// digit, and no "/", "\", "|", white space or control character, since it
// names a directory of the mail storage and sits inside settings keys.
// Refused domains are answered with "Неправильный почтовый домен".
bool ValidMailDomain(std::string_view domain);

}  // namespace vorn::ctl_ng::tools
