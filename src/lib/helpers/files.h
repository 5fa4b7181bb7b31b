// File tests.
#pragma once

#include <string>

namespace vorn::helpers {

// Whether `path` can be examined (links followed) and is not a directory.
bool FileExists(const std::string& path);

}  // namespace vorn::helpers
