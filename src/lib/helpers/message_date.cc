/*
 * Writes a time point as a mail header date, taking the fields and the zone offset from the same
 * localtime_r result, so that they agree across clock changes.
 */
#include "lib/helpers/message_date.h"

#include <fmt/core.h>

#include <ctime>

namespace vorn::helpers {

std::string MessageDate(std::chrono::system_clock::time_point at) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // Seconds east of UTC become minutes: -12600 gives -210.
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  // The sign is already taken, so -210 prints as "-0330"; a negative remainder would print a
  // second minus.
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}",
                     kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon],
                     local.tm_year + 1900, local.tm_hour, local.tm_min,
                     local.tm_sec, sign, offset / 60, offset % 60);
}

}  // namespace vorn::helpers
