/*
 * Runs the index-based list operations against both rule lists, the user's and the domain's.
 * ListOps wraps each family of functions in the same signatures, and the bool test parameter
 * decides which family Ops() binds. The parameterised tests therefore state one expected behaviour
 * that both lists must share. One plain fixture test at the end covers a domain whose list cannot
 * be loaded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testing/rules_fixture.h"

namespace vorn::rules {
namespace {

using testing::kDomain;
using testing::RulesFixture;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The user's and the domain's operations behind one face.
struct ListOps {
  std::function<commerr::Result<std::vector<std::string>>()> names;
  std::function<commerr::Result<vorntypes::RuleStruct>(int64_t)> get;
  std::function<commerr::Error(const vorntypes::RuleStruct&)> add;
  std::function<commerr::Error(const vorntypes::RuleStruct&, int64_t)> update;
  std::function<commerr::Error(int64_t)> remove;
  std::function<commerr::Error(int64_t, const std::string&)> move;
};

class ListsTest : public RulesFixture,
                  public ::testing::WithParamInterface<bool> {
 protected:
  // A true parameter picks the domain's list, false the user's. The lambdas capture the fixture,
  // so the returned table must not outlive the test.
  ListOps Ops() {
    if (GetParam()) {
      return {
          [this] { return GlobalRulesNames(ctx(), kDomain); },
          [this](int64_t i) { return GetGlobalRule(ctx(), kDomain, i); },
          [this](const auto& r) { return AddGlobalRule(ctx(), kDomain, r); },
          [this](const auto& r, int64_t i) {
            return UpdateGlobalRule(ctx(), kDomain, r, i);
          },
          [this](int64_t i) { return RemoveGlobalRule(ctx(), kDomain, i); },
          [this](int64_t i, const std::string& d) {
            return MoveGlobalRule(ctx(), kDomain, i, d);
          }};
    }
    return {[this] { return Names(ctx(), Box()); },
            [this](int64_t i) { return GetRule(ctx(), Box(), i); },
            [this](const auto& r) { return AddRule(ctx(), Box(), r); },
            [this](const auto& r, int64_t i) {
              return UpdateRule(ctx(), Box(), r, i);
            },
            [this](int64_t i) { return RemoveRule(ctx(), Box(), i); },
            [this](int64_t i, const std::string& d) {
              return MoveRule(ctx(), Box(), i, d);
            }};
  }
  // Rules built here differ only in name. The size condition gives EditByIndex something to
  // compare after a rule has been stored and read back.
  static vorntypes::RuleStruct Named(const std::string& name) {
    return Rule(name, "and", {{"size", ">", "1k"}}, {{"mark_as_seen"}});
  }
};

TEST_P(ListsTest, EditByIndex) {
  ListOps ops = Ops();
  EXPECT_THAT(*ops.names(), IsEmpty());
  // The repeated "a" shows that names need not be unique.
  for (const char* name : {"a", "b", "a"}) ASSERT_FALSE(ops.add(Named(name)));
  EXPECT_THAT(*ops.names(), ElementsAre("a", "b", "a"));

  auto got = ops.get(1);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "b");
  ASSERT_TRUE(got->Condition);
  EXPECT_EQ(got->Condition->Conditions,
            (std::vector<std::vector<std::string>>{{"size", ">", "1k"}}));

  // The update comes first and turns a, b, a into a, b, c; removing index 0 then leaves b, c.
  ASSERT_FALSE(ops.update(Named("c"), 2));
  ASSERT_FALSE(ops.remove(0));
  EXPECT_THAT(*ops.names(), ElementsAre("b", "c"));

  // Two rules are left, so 2 is the first index past the end and -1 covers the negative side.
  for (int64_t bad : {int64_t{2}, int64_t{-1}}) {
    EXPECT_TRUE(commerr::Is(ops.get(bad).error(), ErrNoRuleWithIndex));
    EXPECT_TRUE(commerr::Is(ops.update(Named("x"), bad), ErrNoRuleWithIndex));
    EXPECT_TRUE(commerr::Is(ops.remove(bad), ErrNoRuleWithIndex));
  }
  EXPECT_THAT(*ops.names(), ElementsAre("b", "c"));

  ASSERT_FALSE(ops.remove(0));
  // Index 0 again, because the first removal moved the remaining rule down.
  ASSERT_FALSE(ops.remove(0));
  EXPECT_THAT(*ops.names(), IsEmpty());
}

TEST_P(ListsTest, MoveSwapsWithTheNeighbour) {
  ListOps ops = Ops();
  for (const char* name : {"a", "b", "c"}) ASSERT_FALSE(ops.add(Named(name)));
  // The rows share one list and build on each other: each starts from the `after` of the row
  // before, so reordering them breaks the expectations. The rows with index -1 and 3 have a valid
  // neighbour but no rule at the index itself.
  const struct {
    int64_t index;
    std::string direction;
    std::string error;  // empty: moved
    std::vector<std::string> after;
  } cases[] = {
      {1, "up", "", {"b", "a", "c"}},
      {1, "down", "", {"b", "c", "a"}},
      {0, "up", "wrong direction", {"b", "c", "a"}},
      {2, "down", "wrong direction", {"b", "c", "a"}},
      {-1, "down", "wrong direction", {"b", "c", "a"}},
      {3, "up", "wrong direction", {"b", "c", "a"}},
      {1, "UP", "unknown direction: UP", {"b", "c", "a"}},
      {1, "", "unknown direction: ", {"b", "c", "a"}},
      {2, "up", "", {"b", "a", "c"}},
  };
  for (const auto& c : cases) {
    commerr::Error err = ops.move(c.index, c.direction);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.index << c.direction << ": " << err.Text();
    } else {
      ASSERT_TRUE(err) << c.index << c.direction;
      // UnTrace takes off what Trace added on the way out, which allows an exact comparison of the
      // text.
      EXPECT_EQ(commerr::UnTrace(err).Text(), c.error);
    }
    // Checked after refused moves too, to show that they saved nothing.
    EXPECT_EQ(*ops.names(), c.after) << c.index << c.direction;
  }
}

TEST_P(ListsTest, AnAddedRuleRunsAtTheNextDelivery) {
  // An "and" without condition rows holds for every message, so the flag depends only on the rule
  // having been stored where the run reads it.
  ASSERT_FALSE(Ops().add(Rule("seen", "and", {}, {{"mark_as_seen"}})));
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Seen"));
}

// Bool() yields false and true, so each TEST_P above runs once per list.
INSTANTIATE_TEST_SUITE_P(UserAndDomain, ListsTest, ::testing::Bool());

// Both calls fail while loading the list, so the add never reaches its save.
TEST_F(RulesFixture, UnboundDomainListFails) {
  EXPECT_FALSE(GlobalRulesNames(ctx(), "nowhere.test"));
  EXPECT_TRUE(AddGlobalRule(ctx(), "nowhere.test", Rule("a", "and", {}, {})));
}

}  // namespace
}  // namespace vorn::rules
