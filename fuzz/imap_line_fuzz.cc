// IMAP command lines: every line of the input goes through the line parser,
// the literal scans and each command's argument parser; none may crash or
// hang, and a parsed command always names its tag.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mailengine/parsers/imap_input.h"
#include "mailengine/parsers/imap_parser/imap_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (auto cmd = parsers::ImapInput(line)) {
      auto tag = cmd->Params.find("tag");
      if (tag == cmd->Params.end() || tag->second.empty()) __builtin_trap();
    }
    const std::string digits = imap_parser::FindLiteral(line);
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
      __builtin_trap();
    }
    const std::string without = imap_parser::DeleteLiteral(line);
    if (without.size() > line.size()) __builtin_trap();
    (void)imap_parser::isMsgSet(line);
    // Each argument parser straight on the line, as if it followed the
    // command name.
    for (const imap_parser::ImapCmd& row : imap_parser::CmdCaps()) {
      (void)row.Process(line, {row.Cmd, false, {{"tag", "a"}}});
    }
  }
  return 0;
}
