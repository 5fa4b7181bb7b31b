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
};

class ListsTest : public RulesFixture,
                  public ::testing::WithParamInterface<bool> {
 protected:
  ListOps Ops() {
    if (GetParam()) {
      return {
          [this] { return GlobalRulesNames(ctx(), kDomain); },
          [this](int64_t i) { return GetGlobalRule(ctx(), kDomain, i); },
          [this](const auto& r) { return AddGlobalRule(ctx(), kDomain, r); },
          [this](const auto& r, int64_t i) {
            return UpdateGlobalRule(ctx(), kDomain, r, i);
          },
          [this](int64_t i) { return RemoveGlobalRule(ctx(), kDomain, i); }};
    }
    return {[this] { return Names(ctx(), Box()); },
            [this](int64_t i) { return GetRule(ctx(), Box(), i); },
            [this](const auto& r) { return AddRule(ctx(), Box(), r); },
            [this](const auto& r, int64_t i) {
              return UpdateRule(ctx(), Box(), r, i);
            },
            [this](int64_t i) { return RemoveRule(ctx(), Box(), i); }};
  }
  static vorntypes::RuleStruct Named(const std::string& name) {
    return Rule(name, "and", {{"size", ">", "1k"}}, {{"mark_as_seen"}});
  }
};

TEST_P(ListsTest, EditByIndex) {
  ListOps ops = Ops();
  EXPECT_THAT(*ops.names(), IsEmpty());
  for (const char* name : {"a", "b", "a"}) ASSERT_FALSE(ops.add(Named(name)));
  EXPECT_THAT(*ops.names(), ElementsAre("a", "b", "a"));

  auto got = ops.get(1);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "b");
  ASSERT_TRUE(got->Condition);
  EXPECT_EQ(got->Condition->Conditions,
            (std::vector<std::vector<std::string>>{{"size", ">", "1k"}}));

  ASSERT_FALSE(ops.update(Named("c"), 2));
  ASSERT_FALSE(ops.remove(0));
  EXPECT_THAT(*ops.names(), ElementsAre("b", "c"));

  for (int64_t bad : {int64_t{2}, int64_t{-1}}) {
    EXPECT_TRUE(commerr::Is(ops.get(bad).error(), ErrNoRuleWithIndex));
    EXPECT_TRUE(commerr::Is(ops.update(Named("x"), bad), ErrNoRuleWithIndex));
    EXPECT_TRUE(commerr::Is(ops.remove(bad), ErrNoRuleWithIndex));
  }
  EXPECT_THAT(*ops.names(), ElementsAre("b", "c"));

  ASSERT_FALSE(ops.remove(0));
  ASSERT_FALSE(ops.remove(0));
  EXPECT_THAT(*ops.names(), IsEmpty());
}

TEST_P(ListsTest, AnAddedRuleRunsAtTheNextDelivery) {
  ASSERT_FALSE(Ops().add(Rule("seen", "and", {}, {{"mark_as_seen"}})));
  auto state = Run(Item("Subject: s\r\n"));
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_THAT(state->AddFlags, ElementsAre("\\Seen"));
}

INSTANTIATE_TEST_SUITE_P(UserAndDomain, ListsTest, ::testing::Bool());

TEST_F(RulesFixture, UnboundDomainListFails) {
  EXPECT_FALSE(GlobalRulesNames(ctx(), "nowhere.test"));
  EXPECT_TRUE(AddGlobalRule(ctx(), "nowhere.test", Rule("a", "and", {}, {})));
}

}  // namespace
}  // namespace vorn::rules
