/*
 * Finds the SMTP command of a line by comparing its leading tokens with a fixed table, then cuts
 * the command words off to get the parameters. White space is normalized first, and both steps
 * work on that joined text. The first matching row wins, and its own spelling of the command is
 * returned.
 */
#include "mailengine/parsers/smtp_input.h"

#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parsers {
namespace {

// `line` trimmed, with each run of white space inside it made one blank.
std::string JoinFields(std::string_view line) {
  std::string out;
  bool pending_blank = false;
  size_t i = 0;
  while (i < line.size()) {
    uc::Rune r = uc::DecodeRune(line.substr(i));
    if (uc::IsSpace(r.value)) {
      // The blank is held back until another character follows, so white space at either end never
      // reaches the result.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(line.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::string TrimLeftBlanks(std::string s) {
  size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? std::string() : s.substr(n);
}

}  // namespace

const std::vector<SmtpCmd>& smtpCmds() {
  static const std::vector<SmtpCmd> cmds = {
      {"quit", {"quit"}},
      {"rset", {"rset"}},
      {"ehlo", {"ehlo"}},
      {"helo", {"helo"}},
      {"mail", {"mail", "from", ":"}},
      {"rcpt", {"rcpt", "to", ":"}},
      {"data", {"data"}},
      {"noop", {"noop"}},
      {"auth", {"auth"}},
      {"starttls", {"starttls"}},
  };
  return cmds;
}

std::optional<SmtpCmdParams> SmtpInput(std::string_view line) {
  std::string joined = JoinFields(line);
  std::vector<std::string> tokens = parser_tools::ByteTokens(joined);
  if (tokens.empty()) return std::nullopt;
  for (const SmtpCmd& row : smtpCmds()) {
    // Keeps the index into tokens below in range.
    if (tokens.size() < row.Tokens.size()) continue;
    bool match = true;
    for (size_t i = 0; i < row.Tokens.size() && match; ++i) {
      match = uc::ToLower(tokens[i]) == row.Tokens[i];
    }
    if (!match) continue;
    std::string params = TrimLeftBlanks(joined);
    // Cutting one word at a time allows blanks between them: "Mail From : <user>" shrinks to "From
    // : <user>", then ": <user>", then "<user>".
    for (const std::string& token : row.Tokens) {
      params = TrimLeftBlanks(parser_tools::TrimPrefixCI(params, token));
    }
    return SmtpCmdParams{row.Cmd, std::move(params)};
  }
  return std::nullopt;
}

}  // namespace vorn::parsers
