#include "lib/helpers/uc/uc.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parser_tools {

std::vector<std::string> ImapTokenSplitter(std::string_view text) {
  if (uc::TrimSpace(text).empty()) return {};
  std::vector<std::string> tokens(1);
  bool quoted = false;
  bool escape = false;
  int depth[3] = {0, 0, 0};  // (), [], {}
  char prev = 0;
  auto add = [&](char c) {
    tokens.back() += c;
    escape = false;
  };
  auto nested = [&] { return depth[0] > 0 || depth[1] > 0 || depth[2] > 0; };
  for (char c : text) {
    switch (c) {
      case ' ':
        if (!quoted && !escape && !nested()) {
          if (prev != ' ' && !tokens.back().empty()) tokens.emplace_back();
        } else {
          add(c);
        }
        break;
      case '"':
        if (!escape) quoted = !quoted;
        add(c);
        break;
      case '\\':
        if (quoted && !escape) {
          escape = true;
        } else {
          add(c);
        }
        break;
      case '(':
      case '[':
      case '{': {
        int kind = c == '(' ? 0 : c == '[' ? 1 : 2;
        if (!quoted && !escape) ++depth[kind];
        add(c);
        break;
      }
      case ')':
      case ']':
      case '}': {
        int kind = c == ')' ? 0 : c == ']' ? 1 : 2;
        if (!quoted && !escape && depth[kind] == 0) return {};
        if (!quoted && !escape) --depth[kind];
        add(c);
        break;
      }
      default:
        add(c);
    }
    prev = c;
  }
  if (quoted || escape || nested()) return {};
  if (tokens.back().empty()) tokens.pop_back();
  if (tokens.empty()) return {};
  return tokens;
}

}  // namespace vorn::parser_tools
