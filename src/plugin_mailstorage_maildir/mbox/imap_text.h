// Strings in the texts the storage builds for IMAP responses (ENVELOPE,
// BODY, BODYSTRUCTURE), which are stored and later sent as they are.
#pragma once

#include <string>
#include <string_view>

namespace vorn::plugin_mailstorage_maildir::mbox {

inline constexpr std::string_view kNil = "NIL";

// Whether `value` can travel as a quoted string: no CR, LF, NUL or byte of
// 0x80 and above, any of which could end or corrupt the response line.
bool quotable(std::string_view value);

// `value` between double quotes, every backslash and double quote escaped.
std::string quoted(std::string_view value);

// "{n}" CRLF and the text: `value` with every LF not after a CR made CR LF,
// and every byte that is not valid UTF-8, and NUL, made U+FFFD; n counts
// the text so made.
std::string literal(std::string_view value);

// A quoted string when quotable, a literal otherwise.
std::string imapString(std::string_view value);

// NIL for an empty value, else imapString.
std::string imapNString(std::string_view value);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
