/*
 * Decides which names are IMAP flags and cuts a flag list into names. ParseFlags splits first and
 * then checks each name, so a single bad one refuses the whole list.
 */
#include "lib/helpers/imapflag/imap_flag.h"

#include <array>

#include "lib/helpers/uc/uc.h"

namespace vorn::imapflag {
namespace {

constexpr std::array<std::string_view, 5> kSystemFlags = {
    "\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"};

bool IsAtomChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= ' ' || byte >= 0x7f) return false;  // CTL, blank, 8-bit bytes
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
      return false;
    default:
      return true;
  }
}

}  // namespace

bool IsFlag(std::string_view name) {
  // A leading backslash settles the matter here: the whole name must equal a system flag, so
  // "\Seenx" fails.
  if (name.starts_with('\\')) {
    for (std::string_view flag : kSystemFlags) {
      if (uc::EqualFoldAscii(name, flag)) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsAtomChar(c)) return false;
  }
  return true;
}

std::vector<std::string> SplitFlags(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  // The text after the last space is a name too, even when empty: "x " gives "x" and "". The loop
  // therefore ends only after a push.
  for (size_t end = text.find(' ');; end = text.find(' ')) {
    names.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return names;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::vector<std::string>> ParseFlags(std::string_view text) {
  std::vector<std::string> names = SplitFlags(text);
  for (const std::string& name : names) {
    if (!IsFlag(name)) return std::nullopt;
  }
  return names;
}

}  // namespace vorn::imapflag
