#include "mailengine/parsers/imap_parser/imap_parser.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::imap_parser {
namespace {

std::string_view TrimLeadingSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

const std::vector<ImapCmd>& CmdCaps() {
  static const std::vector<ImapCmd> caps = {
      {"id", {}, false, &processID},
      {"capability", {}, false, &processNoParams},
      {"noop", {}, false, &processNoParams},
      {"logout", {}, false, &processNoParams},
      {"authenticate", {}, false, &processAUTHENTICATE},
      {"login", {}, false, &processLOGIN},
      {"starttls", {}, false, &processNoParams},
      {"select", {}, false, &processMboxName},
      {"examine", {}, false, &processMboxName},
      {"create", {}, false, &processMboxName},
      {"delete", {}, false, &processMboxName},
      {"rename", {}, false, &processRENAME},
      {"subscribe", {}, false, &processMboxName},
      {"unsubscribe", {}, false, &processMboxName},
      {"list", {}, false, &processLIST},
      {"lsub", {}, false, &processLIST},
      {"status", {}, false, &processSTATUS},
      {"append", {}, false, &processAPPEND},
      {"check", {}, false, &processNoParams},
      {"close", {}, false, &processNoParams},
      {"expunge", {}, false, &processNoParams},
      {"search", {}, true, &processSEARCH},
      {"fetch", {}, true, &processFETCH},
      {"store", {}, true, &processSTORE},
      {"copy", {}, true, &processCOPY},
      {"getquota", {}, false, &processGETQUOTA},
      {"getquotaroot", {}, false, &processMboxName},
      {"namespace", {}, false, &processNoParams},
  };
  return caps;
}

std::string TrimTagCmd(std::string_view line, std::string_view tag,
                       std::string_view cmd) {
  std::string rest(TrimLeadingSpaces(line));
  rest = parser_tools::TrimPrefixCI(rest, tag);
  rest = std::string(TrimLeadingSpaces(rest));
  rest = parser_tools::TrimPrefixCI(rest, "uid");
  rest = std::string(TrimLeadingSpaces(rest));
  rest = parser_tools::TrimPrefixCI(rest, cmd);
  return std::string(TrimLeadingSpaces(rest));
}

bool isMsgSet(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != ':' && c != ',' && c != '*')
      return false;
  }
  return true;
}

}  // namespace vorn::imap_parser
