// The argument of MAIL FROM: and RCPT TO:: a path, then extension
// parameters (RFC 5321 section 4.1.2).
#pragma once

#include <string_view>
#include <vector>

namespace vorn::smtp::session {

struct PathArgs {
  std::string_view path;
  // The words after the path, each a keyword, maybe with "=" and a value.
  std::vector<std::string_view> params;
};

// Splits `text`: a path in angle brackets ends at its closing bracket
// (blanks inside a quoted local part stay in it), any other at the first
// blank.
PathArgs SplitPath(std::string_view text);

}  // namespace vorn::smtp::session
