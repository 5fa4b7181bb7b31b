/*
 * Splits a command argument into a path and the words after it; the parts are views into the
 * caller's text and must not outlive it.
 */
#include "mailengine/smtp/session/path_args.h"

namespace vorn::smtp::session {

PathArgs SplitPath(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  // Stays in force when no closing bracket is found; npos takes the whole text as the path.
  size_t end = text.find(' ');
  if (text.front() == '<') {
    bool quoted = false;
    for (size_t i = 1; i < text.size(); ++i) {
      // Skips the escaped character, so \" inside quotes does not end them.
      if (quoted && text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && text[i] == '>') {
        end = i + 1;
        break;
      }
    }
  }
  PathArgs out{.path = text.substr(0, end)};
  std::string_view rest =
      end < text.size() ? text.substr(end) : std::string_view();
  for (;;) {
    const size_t word = rest.find_first_not_of(' ');
    if (word == std::string_view::npos) break;
    rest.remove_prefix(word);
    const size_t blank = rest.find(' ');
    out.params.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank);
  }
  return out;
}

}  // namespace vorn::smtp::session
