// Small text scanners shared by the command parsers of the mail protocols.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::parser_tools {

// The tokens of `text` read as program text: identifiers, numbers and
// quoted literals are single tokens, comments are skipped, blanks, tabs and
// line ends separate tokens, and every other character is a token of its
// own. A malformed literal ends its token and the scan goes on.
std::vector<std::string> ByteTokens(std::string_view text);

// `text` without `prefix` when it begins with it, characters compared
// after Unicode lower-casing. When the prefix is removed, the rest is
// rebuilt from its characters, so invalid UTF-8 comes out as U+FFFD;
// otherwise `text` comes back unchanged.
std::string TrimPrefixCI(std::string_view text, std::string_view prefix);

}  // namespace vorn::parser_tools

namespace vorn::parser_tools {

// The white space of an IMAP command line: space, tab, the line ends,
// vertical tab and form feed.
constexpr bool IsImapBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// `text` without the white space (IsImapBlank) it begins with.
constexpr std::string_view TrimLeadingImapBlanks(std::string_view text) {
  while (!text.empty() && IsImapBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The tokens of an IMAP argument text: runs of white space (IsImapBlank)
// separate tokens except inside
// double quotes, parentheses and square brackets, which stay in their
// token with everything inside them. A "[" that no "]" closes, a "]" that
// closes none, and braces are characters like any other, as atoms and
// astrings may hold them. A quoted token keeps its double quotes; a
// backslash inside quotes makes the next character plain and is itself
// dropped. An empty list means the text is blank or malformed (unbalanced
// quotes or parentheses).
std::vector<std::string> ImapTokenSplitter(std::string_view text);

}  // namespace vorn::parser_tools
