// Where the greylist lives in the settings database. An entry is the text
// "<client address>,<sender>".
#pragma once

#include <fmt/core.h>

#include <string>

namespace vorn::greylist {

// Entries seen once, and entries that came back.
inline constexpr char kGreyListKey[] = "greylist|greylisted";
inline constexpr char kWhiteListKey[] = "greylist|whitelisted";
// Unix seconds when the last cleaning pass finished; 0 or missing: never.
inline constexpr char kLastCleanKey[] = "greylist|lastClean";
// Unix seconds when the running cleaning pass began; 0 or missing: none.
inline constexpr char kCleanLockKey[] = "greylist|cleanExpiredLock";

// Unix seconds when the entry was put on the grey list.
inline std::string GreyTimestampKey(const std::string& entry) {
  return fmt::format("greylist|greylisted|{}|timestamp", entry);
}
// Unix seconds of the entry's move to the white list or latest refresh.
inline std::string WhiteTimestampKey(const std::string& entry) {
  return fmt::format("greylist|whitelisted|{}|timestamp", entry);
}

}  // namespace vorn::greylist
