/*
 * Turns one raw command line into a command name and its parameters. ImapInput finds the tag, an
 * optional UID and the name in a normalised copy, looks the name up in CmdCaps, and passes the
 * remaining text to that row's Process, whose verdict it returns.
 */
#include "mailengine/parsers/imap_input.h"

#include "lib/helpers/uc/uc.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parsers {

std::string NormalizeImapLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool quoted = false;
  bool escape = false;
  bool pending_space = false;
  for (char c : line) {
    if (!quoted && parser_tools::IsImapBlank(c)) {
      // Holding the space back until another byte follows drops trailing blanks; the test for
      // empty output drops leading ones.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
    if (quoted && c == '\\' && !escape) {
      escape = true;
      continue;
    }
    if (c == '"' && !escape) quoted = !quoted;
    escape = false;
  }
  return out;
}

std::optional<ImapCmdParams> ImapInput(std::string_view raw) {
  std::string line = NormalizeImapLine(raw);
  std::vector<std::string> tokens = parser_tools::ImapTokenSplitter(line);
  if (tokens.size() < 2) return std::nullopt;
  std::string word = uc::ToLower(tokens[1]);
  bool uid = false;
  if (word == "uid") {
    if (tokens.size() < 3) return std::nullopt;
    word = uc::ToLower(tokens[2]);
    uid = true;
  }
  for (const imap_parser::ImapCmd& row : imap_parser::CmdCaps()) {
    if (row.Cmd != word) continue;
    if (uid && !row.CanUID) return std::nullopt;
    ImapCmdParams p{row.Cmd, uid, {{"tag", tokens[0]}}};
    // TrimTagCmd skips blanks itself, so it cuts the raw line as well as the normalised one.
    std::string args =
        imap_parser::TrimTagCmd(row.AsWritten ? raw : line, tokens[0], row.Cmd);
    return row.Process(uc::TrimSpace(args), std::move(p));
  }
  return std::nullopt;
}

}  // namespace vorn::parsers
