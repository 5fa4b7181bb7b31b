// The labels of every name table, for tests that check each of them.
#pragma once

#include <string>
#include <vector>

namespace vorn::charset::internal {

std::vector<std::string> AllLabels();

}  // namespace vorn::charset::internal
