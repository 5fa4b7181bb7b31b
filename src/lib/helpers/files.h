// File and lock tests.
#pragma once

#include <mutex>
#include <string>

namespace vorn::helpers {

// Whether `path` can be examined (links followed) and is not a directory.
bool FileExists(const std::string& path);

// Whether `mu` is held at this moment, read without taking it: a snapshot
// that may change at once.
bool IsLocked(std::mutex& mu);

}  // namespace vorn::helpers
