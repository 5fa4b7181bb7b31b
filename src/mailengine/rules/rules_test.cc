/*
 * Runs whole rule lists over a small message and checks the resulting delivery state and, in
 * several tests, the journal lines. Rules are put in place with SetGlobalRules and SetUserRules,
 * then Run takes the message through both runs, global first, with one state carried along. Many
 * rules use "reject" as a tell-tale: if a rule that should not match or compile did run, Store
 * would no longer be true.
 */
#include "mailengine/rules/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/rules_fixture.h"

namespace vorn::rules {
namespace {

using testing::kDomain;
using testing::RulesFixture;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds nothing to the fixture; it gives these tests their own suite name.
class EngineTest : public RulesFixture {};

TEST_F(EngineTest, EmptyListsLeaveTheStartingState) {
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(state->DestDir, "INBOX");
  EXPECT_THAT(state->CopyToDir, IsEmpty());
  EXPECT_THAT(state->AddFlags, IsEmpty());
  EXPECT_TRUE(state->Store);
  EXPECT_FALSE(state->Redirected);
  EXPECT_FALSE(state->StopProcess);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(EngineTest, OperatorsKindsAndKeywordsIgnoreCase) {
  // An empty "and" holds and an empty "or" does not, so the reject must not happen. In the third
  // rule the empty condition row and the empty action row are passed over, leaving "ALL" and the
  // flag to take effect.
  SetUserRules({
      Rule("and-empty", "AND", {}, {{"MARK_as_seen"}}),
      Rule("or-empty", "or", {}, {{"reject"}}),
      Rule("all", "Or", {{}, {"ALL"}}, {{}, {"Mark_As_Flagged"}}),
  });
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Seen", "\\Flagged"));
  EXPECT_TRUE(state->Store);
}

TEST_F(EngineTest, RulesThatDoNotCompileAreSkippedWithAWarning) {
  // "5.0" does not compile because the score must be a whole number. The rule after it still runs.
  SetGlobalRules({
      Rule("score", "and", {{"spam_score", ">=", "5.0"}}, {{"reject"}}),
      Rule("flag", "and", {}, {{"mark_as_flagged"}}),
  });
  // Each of the first four fails to compile for another reason: an unsupported header, a kind with
  // a leading blank, which is not trimmed, an unknown operator and a missing condition part. The
  // last compiles, and its unknown action only costs a warning.
  SetUserRules({
      Rule("reply-to", "and", {{"header", "Reply-To", "=", "x"}}, {{"reject"}}),
      Rule(" blank", "and", {{" all"}}, {{"reject"}}),
      Rule("weird op", "xor", {}, {{"reject"}}),
      {.Name = "no condition part",
       .Action = vorntypes::RuleActionStruct{{{"reject"}}}},
      Rule("seen", "and", {}, {{"mark_as_seen"}, {"dance"}}),
  });
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_TRUE(state->Store);
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Flagged", "\\Seen"));
  EXPECT_THAT(
      Lines(),
      ElementsAre(
          "[Rules process MID=m1] (bob@ex.com) Rule \"score\" skipped: "
          "parsing \"5.0\": invalid syntax",
          "[Global rules process MID=m1] (bob@ex.com) Mark message as "
          "flagged.",
          "[Rules process MID=m1] (bob@ex.com) Rule \"reply-to\" skipped: "
          "unknown condition",
          "[Rules process MID=m1] (bob@ex.com) Rule \" blank\" skipped: "
          "unknown condition",
          "[Rules process MID=m1] (bob@ex.com) Rule \"weird op\" skipped: "
          "unknown condition operator \"xor\"",
          "[Rules process MID=m1] (bob@ex.com) Rule \"no condition part\" "
          "skipped: no condition part",
          "[Rules process MID=m1] (bob@ex.com) Mark message as seen.",
          "[Rules process MID=m1] (bob@ex.com) Unknown action \"dance\" "
          "skipped."));
}

TEST_F(EngineTest, GlobalStopSkipsTheUserRules) {
  // The flag action stands behind "stop" in the same rule and must still run. The "later" rule has
  // a condition that cannot compile, so the lack of a warning for it shows that it was never
  // looked at.
  SetGlobalRules({Rule("stop", "and", {}, {{"stop"}, {"mark_as_seen"}}),
                  Rule("later", "and", {{"size", "?", "x"}}, {{"reject"}})});
  SetUserRules({Rule("user", "and", {}, {{"reject"}})});
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_TRUE(state->StopProcess);
  EXPECT_TRUE(state->Store);
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Seen"));
  EXPECT_THAT(Lines(), ElementsAre("[Global rules process MID=m1] "
                                   "(bob@ex.com) Process rules finished.",
                                   "[Global rules process MID=m1] "
                                   "(bob@ex.com) Mark message as seen."));
}

TEST_F(EngineTest, FailuresWhileRunningEndTheRun) {
  // The second rule compiles, but its action has no folder name and so fails only when it is run.
  SetUserRules({Rule("flag", "and", {}, {{"mark_as_flagged"}}),
                Rule("folder", "and", {}, {{"to_folder"}})});
  // The two runs are called one by one here so that the state can still be inspected after the
  // second fails.
  auto state = GlobalRulesProcess(ctx(), kDomain, Item("Subject: s\r\n"));
  ASSERT_TRUE(state);
  commerr::Error err = Process(ctx(), Box(), Item("Subject: s\r\n"), *state);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("no arguments"));
  // What the rules before it did is kept.
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Flagged"));

  // The rule list of this domain cannot be loaded, so the run fails before any rule is tried.
  auto missing = GlobalRulesProcess(ctx(), "nowhere.test", Item("S: s\r\n"));
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace vorn::rules
