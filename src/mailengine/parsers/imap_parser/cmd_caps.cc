/*
 * Holds the table that ties each command name to its argument parser, and two text helpers used
 * around it. ImapInput searches the rows, cuts the arguments out with TrimTagCmd and calls the
 * row's function; parsers that take a message set check it with isMsgSet.
 */
#include "lib/helpers/uc/uc.h"
#include "mailengine/parsers/imap_parser/imap_parser.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::imap_parser {

// Names must be lower case, as the lookup compares them with a lowered word. The table is built on
// the first call and lives until the program ends, so references to its rows stay valid.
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
      {"append", {}, false, &processAPPEND, true},
      {"check", {}, false, &processNoParams},
      {"close", {}, false, &processNoParams},
      {"expunge", {}, false, &processNoParams},
      {"search", {}, true, &processSEARCH},
      {"fetch", {}, true, &processFETCH},
      {"store", {}, true, &processSTORE, true},
      {"copy", {}, true, &processCOPY},
      {"getquota", {}, false, &processGETQUOTA},
      {"getquotaroot", {}, false, &processMboxName},
      {"namespace", {}, false, &processNoParams},
  };
  return caps;
}

// The tag, UID and the command name are ASCII words: removing them byte
// for byte leaves the arguments exactly as written, 8-bit bytes of a
// literal password among them.
std::string TrimTagCmd(std::string_view line, std::string_view tag,
                       std::string_view cmd) {
  auto trim = [](std::string_view text, std::string_view word) {
    text = parser_tools::TrimLeadingImapBlanks(text);
    // A word that is not there is simply not removed, which makes the "uid" step optional. "a1 UID
    // FETCH 1:* (FLAGS)" shrinks to "UID FETCH 1:* (FLAGS)", then "FETCH 1:* (FLAGS)", then "1:*
    // (FLAGS)".
    if (text.size() >= word.size() &&
        uc::EqualFoldAscii(text.substr(0, word.size()), word)) {
      text.remove_prefix(word.size());
    }
    return parser_tools::TrimLeadingImapBlanks(text);
  };
  std::string_view rest = trim(line, tag);
  rest = trim(rest, "uid");
  return std::string(trim(rest, cmd));
}

// Looks at the characters alone, not at their order or the numbers' ranges: "1,2" and "1:*" pass,
// "x" does not.
bool isMsgSet(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && c != ':' && c != ',' && c != '*')
      return false;
  }
  return true;
}

}  // namespace vorn::imap_parser
