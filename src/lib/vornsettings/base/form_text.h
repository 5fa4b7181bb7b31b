// Parsing of the text that a console form posts for one setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::vornsettings::base {

// `text` without Unicode white space at either end.
std::string_view TrimSpace(std::string_view text);

// The lines of `text` split at every line feed, one more than it has line
// feeds; carriage returns stay, for the caller's trimming to remove.
std::vector<std::string_view> SplitLines(std::string_view text);

// A decimal signed 64-bit integer with an optional leading "+" or "-" and
// nothing else around it: no white space, no other character.
commerr::Result<int64_t> ParseInt64(std::string_view text);

// One number per line: each line trimmed and stripped of its inner spaces;
// blank lines and lines that are not a non-negative 64-bit number are
// skipped.
std::vector<int64_t> ParseInt64Lines(std::string_view text);

// One text per line: each line trimmed, stripped of its inner spaces and
// lower-cased; blank lines are dropped.
std::vector<std::string> ParseStringLines(std::string_view text);

}  // namespace vorn::vornsettings::base
