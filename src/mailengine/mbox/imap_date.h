// The IMAP date-time of APPEND: "dd-Mon-yyyy hh:mm:ss +zzzz", the day in
// one or two digits, optionally after a space, the month in any letter
// case.
#pragma once

#include <optional>
#include <string_view>

#include "lib/vorntypes/records.h"

namespace vorn::mbox {

// The moment written, or nullopt when the text is not such a date.
std::optional<vorntypes::Time> ParseImapDate(std::string_view text);

}  // namespace vorn::mbox
