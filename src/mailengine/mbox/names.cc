/*
 * Converts folder names between a client's spelling, a list of hierarchy levels and the form sent
 * in replies. Normalising strips the ends, splits, rewrites the first level and joins again; the
 * separator is a parameter throughout, and no call leaves state behind. The bad-character check is
 * separate: normalising does not run it, so a caller that needs both must call both.
 */
#include "mailengine/mbox/names.h"

#include <fmt/format.h>

#include <cctype>

#include "lib/vornerrors/vornerrors.h"

namespace vorn::mbox {

const std::vector<std::string> MboxNameBadChars = {"/", "\\"};

std::string NormalizeName(std::string_view name, std::string_view sep) {
  auto strip = [&](char c) { return c == '"' || sep.find(c) != sep.npos; };
  while (!name.empty() && strip(name.front())) name.remove_prefix(1);
  while (!name.empty() && strip(name.back())) name.remove_suffix(1);
  // Splitting even an empty name gives one empty level, so front() is valid when stripping has
  // removed everything.
  std::vector<std::string> levels = SplitLevels(name, sep);
  std::string& first = levels.front();
  if (first.size() == 5) {
    std::string lower = first;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    if (lower == "inbox") first = "INBOX";
  }
  return JoinLevels(levels, levels.size(), sep);
}

commerr::Error checkName(std::string_view name) {
  for (const std::string& bad : MboxNameBadChars) {
    if (name.find(bad) != name.npos)
      return vornerrors::ErrImapMailboxInvalidName;
  }
  return {};
}

std::vector<std::string> SplitLevels(std::string_view name,
                                     std::string_view sep) {
  std::vector<std::string> levels;
  size_t start = 0;
  // An empty `sep` would match at `start` without moving it on, and the loop would not end.
  for (size_t at; (at = name.find(sep, start)) != name.npos;
       start = at + sep.size()) {
    levels.emplace_back(name.substr(start, at - start));
  }
  levels.emplace_back(name.substr(start));
  return levels;
}

std::string JoinLevels(const std::vector<std::string>& levels, size_t n,
                       std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < n && i < levels.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(levels[i]);
  }
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string WireName(std::string_view name) {
  bool atom = !name.empty();
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte < 0x20 || byte == 0x7f) {
      return fmt::format("{{{}}}\r\n{}", name.size(), name);
    }
    // No return here: a later byte may still demand a literal, as in a name with a space and then
    // a tab.
    if (std::string_view("(){ %*\"\\]").find(c) != std::string_view::npos) {
      atom = false;
    }
  }
  return atom ? std::string(name) : Quoted(name);
}

}  // namespace vorn::mbox
