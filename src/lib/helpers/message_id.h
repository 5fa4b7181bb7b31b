// Unique names for message files.
#pragma once

#include <chrono>
#include <string>

namespace vorn::helpers {

// "<unix seconds>.<nanoseconds>-<32 hex digits of a random version-4 UUID>".
// A failing secure random source raises a noerrors::Panic.
std::string MessageIDfromTime(std::chrono::system_clock::time_point t);

}  // namespace vorn::helpers
