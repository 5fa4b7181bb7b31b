/*
 * Checks MessageDate in several time zones by changing TZ around each call. The zones are POSIX
 * rules that need no zone database, and their sign is reversed: "MSK-3" lies three hours east of
 * UTC.
 */
#include "lib/helpers/message_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vorn::helpers {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Sets TZ for its own lifetime. The zone belongs to the whole process, so the destructor puts back
// the old value, or unsets TZ where there was none.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(MessageDateTest, LocalZoneWithItsOffset) {
  // 2024-03-05 10:08:09 UTC and 2024-12-31 23:30:00 UTC.
  constexpr int64_t kMarch = 1709633289;
  constexpr int64_t kYearEnd = 1735687800;
  struct Case {
    const char* tz;
    int64_t at;
    const char* want;
  } cases[] = {
      {"UTC0", kMarch, "Tue, 05 Mar 2024 10:08:09 +0000"},
      {"MSK-3", kMarch, "Tue, 05 Mar 2024 13:08:09 +0300"},
      {"XXX-3:30", kMarch, "Tue, 05 Mar 2024 13:38:09 +0330"},
      {"NST+3:30", kMarch, "Tue, 05 Mar 2024 06:38:09 -0330"},
      // The offset carries the date into the next day, month and year.
      {"XXX-1", kYearEnd, "Wed, 01 Jan 2025 00:30:00 +0100"},
      {"EST+5", kYearEnd, "Tue, 31 Dec 2024 18:30:00 -0500"},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case starts from the original zone.
    ZoneGuard zone(c.tz);
    EXPECT_EQ(MessageDate(system_clock::time_point(seconds(c.at))), c.want)
        << c.tz;
  }
}

}  // namespace
}  // namespace vorn::helpers
