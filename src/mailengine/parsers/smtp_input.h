// The SMTP command table and the matcher that finds a line's command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::parsers {

struct SmtpCmd {
  std::string Cmd;
  std::vector<std::string> Tokens;  // lower case
};

struct SmtpCmdParams {
  std::string Cmd;
  std::string Params;
};

// The commands in the order they are tried.
const std::vector<SmtpCmd>& smtpCmds();

// The command of one line and the rest of the line after its command words,
// or nothing when no command matches.
std::optional<SmtpCmdParams> SmtpInput(std::string_view line);

}  // namespace vorn::parsers
