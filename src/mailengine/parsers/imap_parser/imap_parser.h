// The IMAP command table, one argument parser per command, and the scans
// for literal markers ("{", digits, "}" outside double quotes).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::imap_parser {

struct ImapCmdParams {
  std::string Cmd;  // the table's name, lower case, also for UID forms
  bool Uid = false;
  std::map<std::string, std::string> Params;  // "tag" and the arguments
};

using ArgParser = std::optional<ImapCmdParams> (*)(std::string_view args,
                                                   ImapCmdParams p);

struct ImapCmd {
  std::string Cmd;
  std::vector<std::string> Tokens;
  bool CanUID;
  ArgParser Process;
  // Process reads the arguments as the client wrote them, not with each
  // run of white space made one space: they hold a flag list, whose names
  // are separated by single spaces only.
  bool AsWritten = false;
};

// The server's commands.
const std::vector<ImapCmd>& CmdCaps();

// The argument text of a line: the line without its tag, an optional UID
// and the command name, each compared case-insensitively, and the white
// space before each.
std::string TrimTagCmd(std::string_view line, std::string_view tag,
                       std::string_view cmd);

// The digits of the line's last literal marker candidate, or empty.
std::string FindLiteral(std::string_view line);
// The line without its complete literal markers.
std::string DeleteLiteral(std::string_view line);

// Digits and ":", ",", "*" only, at least one character.
bool isMsgSet(std::string_view text);

std::optional<ImapCmdParams> processID(std::string_view args, ImapCmdParams p);
std::optional<ImapCmdParams> processNoParams(std::string_view args,
                                             ImapCmdParams p);
std::optional<ImapCmdParams> processMboxName(std::string_view args,
                                             ImapCmdParams p);
std::optional<ImapCmdParams> processLOGIN(std::string_view args,
                                          ImapCmdParams p);
std::optional<ImapCmdParams> processAUTHENTICATE(std::string_view args,
                                                 ImapCmdParams p);
std::optional<ImapCmdParams> processRENAME(std::string_view args,
                                           ImapCmdParams p);
std::optional<ImapCmdParams> processLIST(std::string_view args,
                                         ImapCmdParams p);
std::optional<ImapCmdParams> processSTATUS(std::string_view args,
                                           ImapCmdParams p);
std::optional<ImapCmdParams> processAPPEND(std::string_view args,
                                           ImapCmdParams p);
std::optional<ImapCmdParams> processCOPY(std::string_view args,
                                         ImapCmdParams p);
std::optional<ImapCmdParams> processFETCH(std::string_view args,
                                          ImapCmdParams p);
std::optional<ImapCmdParams> processSTORE(std::string_view args,
                                          ImapCmdParams p);
std::optional<ImapCmdParams> processSEARCH(std::string_view args,
                                           ImapCmdParams p);
std::optional<ImapCmdParams> processGETQUOTA(std::string_view args,
                                             ImapCmdParams p);

}  // namespace vorn::imap_parser
