// Which texts are IMAP message flags: what a client may store and what a
// folder may announce. A flag is one of the five system flags, in any
// letter case, or a keyword, an RFC 3501 atom: printable ASCII without
// blanks, list or literal marks, wildcards, quote marks, backslashes or
// "]". "\Recent" and other backslash names are none: no client sets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::imapflag {

bool IsFlag(std::string_view name);

// The names of the inside of a flag list ("\Seen $Junk"), split at each
// single space, as RFC 3501's flag-list is: none in an empty text, and an
// empty name, which is no flag, for each space too many. A tab or another
// white space character stays inside its name.
std::vector<std::string> SplitFlags(std::string_view text);

// SplitFlags, or nothing when one of the names is no flag (a white space
// character other than one space between two names among them).
std::optional<std::vector<std::string>> ParseFlags(std::string_view text);

}  // namespace vorn::imapflag
