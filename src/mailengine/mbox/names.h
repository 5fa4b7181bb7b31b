// Folder names as the mailbox engine takes them from a client: the
// normalised form, the characters no name may hold, and the splitting of a
// name into its hierarchy levels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::mbox {

// The texts no folder name may contain, in the order the IMAP replies list
// them.
extern const std::vector<std::string> MboxNameBadChars;

// `name` without double quotes and separator characters at either end, with
// a first level "inbox" in any letter case written "INBOX". `sep` must not
// be empty.
std::string NormalizeName(std::string_view name, std::string_view sep);

// vornerrors::ErrImapMailboxInvalidName for a name holding one of
// MboxNameBadChars.
commerr::Error checkName(std::string_view name);

// `name` split at every `sep`; n separators give n+1 levels.
std::vector<std::string> SplitLevels(std::string_view name,
                                     std::string_view sep);

// The first `n` levels joined with `sep`.
std::string JoinLevels(const std::vector<std::string>& levels, size_t n,
                       std::string_view sep);

// `text` as an IMAP quoted string, backslash and double quote escaped.
std::string Quoted(std::string_view text);

// A folder name as LIST and LSUB send it: an atom as it is; a name with
// 8-bit bytes or control characters as a literal; any other name, the empty
// one included, as a quoted string.
std::string WireName(std::string_view name);

}  // namespace vorn::mbox
