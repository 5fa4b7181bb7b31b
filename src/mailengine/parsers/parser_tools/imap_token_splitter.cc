/*
 * Splits an IMAP argument text in two passes over its bytes. The first finds the square brackets
 * that pair up outside double quotes; the second collects characters into the last list entry and
 * starts a new entry at white space only when no quote, parenthesis or paired bracket is open.
 * Malformed text discards the tokens collected so far.
 */
#include <vector>

#include "lib/helpers/uc/uc.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parser_tools {
namespace {

// For each "[" outside double quotes, whether a "]" closes it later: only
// those group a token. Others, and a "]" that closes none, are plain
// characters of an atom or astring ("a[b", "a]b").
std::vector<bool> ClosedBrackets(std::string_view text) {
  std::vector<bool> closed(text.size(), false);
  // Positions of the brackets still open, innermost last. In "[a[b]" the "]" pairs with the second
  // "[", so the first stays unmarked and groups nothing.
  std::vector<size_t> open;
  bool quoted = false;
  bool escape = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      open.push_back(i);
    } else if (c == ']' && !open.empty()) {
      closed[open.back()] = true;
      closed[i] = true;
      open.pop_back();
    }
  }
  return closed;
}

}  // namespace

std::vector<std::string> ImapTokenSplitter(std::string_view text) {
  if (uc::TrimSpace(text).empty()) return {};
  const std::vector<bool> bracket = ClosedBrackets(text);
  std::vector<std::string> tokens(1);
  bool quoted = false;
  bool escape = false;
  int parens = 0;
  int brackets = 0;
  auto add = [&](char c) {
    tokens.back() += c;
    escape = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsImapBlank(c)) {
      if (!quoted && !escape && parens == 0 && brackets == 0) {
        // A run of blanks adds at most one empty entry, because an entry that is still empty is
        // reused; trailing blanks leave one, which is dropped at the end.
        if (!tokens.back().empty()) tokens.emplace_back();
      } else {
        add(c);
      }
      continue;
    }
    switch (c) {
      case '"':
        // An escaped quote is kept but does not end the quoting: "a\"b" comes out as "a"b", still
        // one token.
        if (!escape) quoted = !quoted;
        add(c);
        break;
      case '\\':
        if (quoted && !escape) {
          escape = true;
        } else {
          add(c);
        }
        break;
      case '(':
        if (!quoted) ++parens;
        add(c);
        break;
      case ')':
        if (!quoted) {
          // Refused at once, since a text such as ")(" would be back at a count of zero by the
          // end.
          if (parens == 0) return {};
          --parens;
        }
        add(c);
        break;
      case '[':
      case ']':
        if (!quoted && bracket[i]) brackets += c == '[' ? 1 : -1;
        add(c);
        break;
      default:
        add(c);
    }
  }
  // The bracket count needs no check here: only paired brackets change it, and both passes track
  // quotes alike, so it is back at zero.
  if (quoted || escape || parens != 0) return {};
  if (tokens.back().empty()) tokens.pop_back();
  if (tokens.empty()) return {};
  return tokens;
}

}  // namespace vorn::parser_tools
