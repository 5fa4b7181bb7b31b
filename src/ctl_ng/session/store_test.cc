/*
 * Checks the session store's round trip, its refusals and the header text it reads and writes. The
 * tests pass times based on kT0 as the current time, so ages and dates are exact and do not depend
 * on the clock. Each test builds its own Store and so has its own random keys.
 */
#include "ctl_ng/session/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"

namespace vorn::ctl_ng::session {
namespace {

using ::testing::HasSubstr;

// 2027-01-15 08:00:00 UTC, one hour before the Expires date expected in CookieAttributes.
const Clock::time_point kT0 = Clock::from_time_t(1'800'000'000);

TEST(StoreTest, ValuesComeBackUntilTheLifetimeEnds) {
  Store store;
  Values values{{kUserName, "qelvo"}};
  auto cookie = store.Encode(kCookieName, values, kT0);
  ASSERT_TRUE(cookie);
  // Both sides of the limit are tried: 3600 equals kMaxAge and must pass, 3601 below must not.
  for (int age : {0, 3599, 3600}) {
    auto back =
        store.Decode(kCookieName, *cookie, kT0 + std::chrono::seconds(age));
    ASSERT_TRUE(back) << age;
    EXPECT_EQ(*back, values);
  }
  auto late =
      store.Decode(kCookieName, *cookie, kT0 + std::chrono::seconds(3601));
  EXPECT_TRUE(commerr::Is(late.error(), ErrInvalidValue));
}

TEST(StoreTest, RejectsValuesItDidNotMake) {
  Store store, other;
  std::string good = *store.Encode(kCookieName, {{kUserName, "a@b.c"}}, kT0);
  std::string raw = *helpers::Base64Decode(good);
  std::string flipped = raw;
  // Byte 20 is one of the 16 IV bytes after the 8-byte stamp; the MAC covers them, so the flip is
  // caught before decryption.
  flipped[20] ^= 1;  // inside the cipher text
  struct Case {
    const char* what;
    std::string name, value;
    const Store* store;
  } cases[] = {
      {"other process's keys", kCookieName, good, &other},
      {"other cookie name", "x", good, &store},
      {"changed byte", kCookieName, helpers::Base64Encode(flipped), &store},
      {"cut short", kCookieName, helpers::Base64Encode(raw.substr(0, 40)),
       &store},
      {"not base64", kCookieName, "%%%", &store},
      {"empty", kCookieName, "", &store},
  };
  // The value cut to 40 bytes falls below the 56-byte minimum; the first three cases get past that
  // and fail on the MAC.
  for (const auto& c : cases) {
    auto got = c.store->Decode(c.name, c.value, kT0);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(commerr::Is(got.error(), ErrInvalidValue)) << c.what;
  }
}

TEST(StoreTest, RefusesValuesThatAreNotText) {
  Store store;
  // Not UTF-8 in three ways: a continuation byte with no lead, a byte UTF-8 never uses, and a lead
  // byte with nothing after it.
  for (const char* bad : {"rule\x8bname", "\xff", "cut \xd0"}) {
    auto as_value = store.Encode(kCookieName, {{kUserName, bad}}, kT0);
    ASSERT_FALSE(as_value) << bad;
    EXPECT_TRUE(commerr::Is(as_value.error(), ErrInvalidValue));
    EXPECT_FALSE(store.Encode(kCookieName, {{bad, "x"}}, kT0)) << bad;
    EXPECT_FALSE(store.SetCookie(kCookieName, {{kUserName, bad}}, false, kT0));
  }
}

TEST(StoreTest, ReadsTheNamedCookieOfTheHeader) {
  Store store;
  std::string value = *store.Encode(kCookieName, {{kUserName, "u@d.e"}}, kT0);
  auto got =
      store.Read("a=1; " + std::string(kCookieName) + "=" + value + "; b=2",
                 kCookieName, kT0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at(kUserName), "u@d.e");
  // This name only ends in the cookie's name, so the cookie counts as absent, which is a success
  // with no values.
  auto none = store.Read("a=1; xvornCtlSession=2", kCookieName, kT0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(StoreTest, CookieAttributes) {
  Store store;
  for (bool secure : {false, true}) {
    auto header = store.SetCookie(kCookieName, {}, secure, kT0);
    ASSERT_TRUE(header);
    EXPECT_THAT(*header,
                HasSubstr("; Path=/; Expires=Fri, 15 Jan 2027 09:00:00 GMT; "
                          "Max-Age=3600; HttpOnly; SameSite=Strict"));
    EXPECT_EQ(header->ends_with("; Secure"), secure);
    EXPECT_TRUE(header->starts_with("vornCtlSession="));
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::session
