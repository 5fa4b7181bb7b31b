// Outside text in journal lines. Every line is written through Escape, so
// that no byte of a client's, a peer's or a message's text can end a line
// and forge the next one (with a priority of its choosing on standard
// error), nor move a terminal's cursor; and a value quoted from outside is
// cut, so that no client can make a line of megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::journal {

// `text` with every control byte written out: the C0 controls (0x00 to
// 0x1F) and DEL (0x7F) become "\n", "\r" and "\t" for LF, CR and TAB and
// "\xNN" (two upper-case hexadecimal digits) for the others. Every other
// byte stays as it is, so UTF-8 text reads as written. A backslash stays
// too: the escapes keep lines whole, they are not meant to be undone.
std::string Escape(std::string_view text);

// The most bytes of a value that Quoted shows.
inline constexpr size_t kQuotedBytes = 256;

// `value` in double quotes with its quote marks, backslashes, control and
// non-printable characters escaped; a value longer than kQuotedBytes is
// cut to at most that many bytes, at a character's start, and followed by
// "... (<size> bytes)".
std::string Quoted(std::string_view value);

}  // namespace vorn::journal
