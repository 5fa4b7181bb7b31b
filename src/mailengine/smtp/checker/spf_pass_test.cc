/*
 * Runs SpfPass over a table of SPF records served by a stub lookup and checks the verdict along
 * with the journal lines. The debug line is expected in each case, the warning only where the
 * verdict is not a pass.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailengine/smtp/checker/checker.h"
#include "spf/stub_lookup.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::smtp::checker {
namespace {

using ::testing::Contains;
using ::testing::Pair;

TEST(SpfPass, VerdictByResultAndWhetherNoneOrNeutralMayPass) {
  struct Case {
    const char* record;  // nullptr: no record; "TIMEOUT": the server fails
    const char* ip;
    bool allow;
    SpfVerdict verdict;
    const char* word;
  };
  constexpr auto kPass = SpfVerdict::kPass, kFail = SpfVerdict::kFail,
                 kTempError = SpfVerdict::kTempError;
  // The allow flag rescues only "none" and the neutral of a record without a match, so a softfail
  // still fails with it set. In the "foo" case the address matches the first term, yet the unknown
  // term makes the whole record a permerror.
  const Case cases[] = {
      {"v=spf1 ip4:127.0.0.2 -all", "127.0.0.2", false, kPass, "pass"},
      {"v=spf1 ip4:127.0.0.2 -all", "127.0.0.3", true, kFail, "fail"},
      {"v=spf1 ip4:127.0.0.2 ~all", "127.0.0.3", true, kFail, "softfail"},
      // A neutral that a term gives never passes.
      {"v=spf1 ip4:127.0.0.2 ?all", "127.0.0.3", true, kFail, "neutral"},
      // The neutral of a record in which nothing matched, and "none", pass
      // only when allowed.
      {"v=spf1 ip4:127.0.0.2", "127.0.0.3", true, kPass, "neutral"},
      {"v=spf1 ip4:127.0.0.2", "127.0.0.3", false, kFail, "neutral"},
      {nullptr, "127.0.0.3", true, kPass, "none"},
      {nullptr, "127.0.0.3", false, kFail, "none"},
      // A lookup that could not be answered is a temporary error.
      {"TIMEOUT", "127.0.0.3", true, kTempError, "temperror"},
      {"v=spf1 ip4:127.0.0.2 foo", "127.0.0.2", true, kFail, "permerror"},
      // An address that does not parse matches no address term.
      {"v=spf1 ip4:0.0.0.0/0 -all", "not-an-ip", true, kFail, "fail"},
  };
  auto ctx = vorn::testing::CtxWith(vorn::testing::DebugValues(true));
  for (const auto& c : cases) {
    nlohmann::json zone = nlohmann::json::object();
    // A null record leaves the zone empty, which is what yields "none".
    if (c.record && std::string(c.record) == "TIMEOUT")
      zone["spf.example"] = {"TIMEOUT"};
    else if (c.record)
      zone["spf.example"] = {{{"TXT", c.record}}};
    vorn::testing::JournalCapture journal;
    checker ch = New("s1", c.ip, 40000, "client.example", "u", "spf.example");
    // Set before the call, since SpfPass turns to DefaultLookup when dns is null.
    ch.dns = std::make_shared<spf::testing::StubLookup>(zone);
    EXPECT_EQ(ch.SpfPass(ctx, c.allow), c.verdict) << c.record << " " << c.ip;
    auto lines = journal.lines();
    EXPECT_THAT(lines, Contains(Pair(
                           4, fmt::format("[DEBUG] SPF check for host({}) and "
                                          "sender(u@spf.example). Helo: "
                                          "(client.example) result: {}",
                                          c.ip, c.word))));
    std::string warn = fmt::format(
        "[SMTP session SID=s1] SPF check failed. Host: ({}), sender: "
        "(u@spf.example), helo: (client.example), result: ({})",
        c.ip, c.word);
    if (c.verdict == kPass)
      EXPECT_THAT(lines, ::testing::Not(Contains(Pair(4, warn))));
    else
      EXPECT_THAT(lines, Contains(Pair(4, warn))) << c.record;
  }
}

}  // namespace
}  // namespace vorn::smtp::checker
