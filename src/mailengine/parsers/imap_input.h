// The parser of one IMAP command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mailengine/parsers/imap_parser/imap_parser.h"

namespace vorn::parsers {

using imap_parser::ImapCmdParams;

// The line with white space trimmed from its ends and every run of white
// space outside double quotes made one space; quoted strings stay as
// written.
std::string NormalizeImapLine(std::string_view line);

// The parsed command of one line (without its line end), or nothing when
// the line is not a known command with acceptable arguments. The line is
// read normalised (NormalizeImapLine), but for the arguments of STORE and
// APPEND, whose flag lists are read as written.
std::optional<ImapCmdParams> ImapInput(std::string_view line);

}  // namespace vorn::parsers
