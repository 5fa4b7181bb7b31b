/*
 * Checks ParseDate and ParseDateDay against fixed Unix times. The first table spells one instant
 * in several ways and adds forms that must be refused; the second shows that time and zone do not
 * move the day.
 */
#include "lib/rawmessage/date.h"

#include <gtest/gtest.h>

namespace vorn::rawmessage {
namespace {

TEST(ParseDate, Forms) {
  const int64_t k = 1709618700;  // 2024-03-05 06:05:00 UTC
  struct Case {
    const char* text;
    // The epoch is a valid result of 0, so a refusal has to be nullopt and not a zero.
    std::optional<int64_t> want;
  } cases[] = {
      {"Tue, 5 Mar 2024 09:05:00 +0300", k},
      {"5 mar 2024 06:05 +0000", k},
      {"Tue,05 Mar 2024 01:05:00 EST (Eastern)", k},
      {"5 Mar 24 06:05:00 GMT", k},
      {"5 Mar 124 06:05:00 UT", k},
      {"Thu, 1 Jan 1970 00:00:00 +0000", 0},
      {"5 Foo 2024 06:05:00 +0000", std::nullopt},
      {"5 Mar 2024 06:05:00", std::nullopt},
      {"5 Mar 2024 24:05:00 +0000", std::nullopt},
      {"2024-03-05T06:05:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDate(c.text), c.want) << c.text;
  }
}

TEST(ParseDateDay, TheDayAsWrittenWhateverTheZone) {
  const int64_t day = 13597 * 86400;  // 2007-03-25 00:00:00 UTC
  // The zone has no effect on the day but is still required, as the last case shows.
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"Sun, 25 Mar 2007 00:30:00 +0200", day},  // 24 March in UTC
      {"Sun, 25 Mar 2007 23:59:59 -1100", day},  // 26 March in UTC
      {"25 Mar 2007 12:00 GMT", day},
      {"25 Mar 2007 12:00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDateDay(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vorn::rawmessage
