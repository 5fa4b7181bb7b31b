/*
 * Runs both list tests over tables of cases against a settings store held by the fixture. Each row
 * overwrites the list under one key, calls the function and compares the answer; the address table
 * also counts the debug lines written. The last test makes reads of that key fail and checks that
 * the error reaches the caller.
 */
#include "util/access_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::util {
namespace {

using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// Any name does, since the functions under test read whatever key they are given.
constexpr char kKey[] = "SomeAccessList";

// Shared by both tables: `subject` is a client address in one and a sender in the other. Only the
// address test checks `debug_lines`.
struct Case {
  Strings list;
  std::string subject;
  bool want;
  size_t debug_lines = 0;
};

// GoogleTest builds a new fixture for each test, so the read failure injected in the last one
// cannot reach the others.
class AccessListsTest : public ::testing::Test {
 protected:
  testing::Generation gen;

  void Store(const Strings& list) {
    // A fatal assertion in a helper leaves only the helper: the test is marked failed, but the
    // calling loop goes on with its row.
    ASSERT_FALSE(gen.db->SetStringList(gen.ctx, kKey, list));
  }
};

TEST_F(AccessListsTest, IPinCIDRlist) {
  // In the row expecting three debug lines the valid network stands last, because a match ends the
  // walk and entries behind it would write nothing. "/33" exceeds the IPv4 maximum and "/08" has a
  // leading zero.
  const std::vector<Case> cases = {
      {{"192.0.2.0/24"}, "192.0.2.77", true},
      {{"192.0.2.0/24"}, "::ffff:192.0.2.77", false},
      {{"192.0.2.128/25"}, "192.0.2.128", true},
      {{"192.0.2.128/25"}, "192.0.2.127", false},
      {{"192.0.2.77/24"}, "192.0.2.1", true},  // host bits allowed
      {{"0.0.0.0/0"}, "203.0.113.9", true},
      {{"192.0.2.5"}, "192.0.2.5", true},
      {{"192.0.2.5"}, "192.0.2.6", false},
      {{"192.0.2.5"}, "::ffff:192.0.2.5", false},
      {{"2001:db8::/32"}, "2001:db8:1::5", true},
      {{"2001:db8::/32"}, "192.0.2.1", false},
      {{"::ffff:192.0.2.0/120"}, "::ffff:192.0.2.9", true},
      {{"::ffff:192.0.2.0/120"}, "192.0.2.9", false},
      {{"127.0.0.1", "::1"}, "::1", true},
      {{}, "192.0.2.1", false},
      // Entries that do not parse are skipped, each with a debug line.
      {{"garbage", "10.0.0.0/33", "10.0.0.0/08", "192.0.2.0/24"},
       "192.0.2.1",
       true,
       3},
      // An address that does not parse never matches: one line per entry.
      {{"192.0.2.0/24", "192.0.2.7"}, "192.0.2.x", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list) + " " + c.subject);
    Store(c.list);
    // Created anew for each row, after the list is stored, so the count covers just the call
    // below.
    testing::JournalCapture journal;
    auto got = IPinCIDRlist(gen.ctx, kKey, c.subject);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(journal.lines().size(), c.debug_lines);
  }
}

TEST_F(AccessListsTest, SenderMatchPattern) {
  const std::vector<Case> cases = {
      {{"*@example.com"}, "A@EXAMPLE.COM", true},
      {{"*@example.com"}, "a@example.com.evil", false},
      {{"user@example.com"}, "USER@Example.com", true},
      {{"user@example.com"}, "xuser@example.com", false},
      {{"News*"}, "newsletter@example.com", true},
      {{"news*"}, "anews@example.com", false},
      {{"*spam*"}, "my-SPAM-box@example.com", true},
      {{"*"}, "anyone@example.com", true},
      {{"*"}, "", true},
      {{""}, "", true},
      {{""}, "a@example.com", false},
      {{"a*b@example.com"}, "a*b@example.com", true},
      {{"a*b@example.com"}, "axb@example.com", false},
      {{"nobody@x", "*@example.org"}, "b@example.org", true},
      {{}, "a@example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list) + " " + c.subject);
    Store(c.list);
    auto got = SenderMatchPattern(gen.ctx, kKey, c.subject);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(AccessListsTest, FailedReadOfTheListIsReturnedTraced) {
  // Fails reads of this key alone. The outcome must be an error and not false, or a caller could
  // not tell an unreadable list from one without a match.
  gen.db->fail_read_when = [](const std::string& key) { return key == kKey; };
  auto in_list = IPinCIDRlist(gen.ctx, kKey, "192.0.2.1");
  ASSERT_FALSE(in_list);
  EXPECT_TRUE(commerr::IsTracedError(in_list.error()));
  EXPECT_THAT(in_list.error().Text(), HasSubstr("injected read failure"));
  auto matches = SenderMatchPattern(gen.ctx, kKey, "a@example.com");
  ASSERT_FALSE(matches);
  EXPECT_THAT(matches.error().Text(), HasSubstr("injected read failure"));
}

}  // namespace
}  // namespace vorn::util
