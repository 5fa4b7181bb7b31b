// Where failed-login counts and bans live in the settings database; "%s"
// stands for the client address exactly as the caller gives it.
#pragma once

#include <fmt/core.h>

#include <string>

namespace vorn::security {

// Addresses with a running count, in the order they were first counted.
inline constexpr char kFailedAuthKey[] = "security|failedAuth";
// Banned addresses, in the order they were banned.
inline constexpr char kBannedKey[] = "security|banned";

// Unix seconds of the first failure of the running count.
inline std::string FirstFailureKey(const std::string& ip) {
  return fmt::format("security|failedAuth|{}|la", ip);
}
// Failures counted so far.
inline std::string FailureCountKey(const std::string& ip) {
  return fmt::format("security|failedAuth|{}|ac", ip);
}
// Unix seconds when the ban was set or last renewed.
inline std::string BanTimeKey(const std::string& ip) {
  return fmt::format("security|banned|{}|bt", ip);
}

}  // namespace vorn::security
