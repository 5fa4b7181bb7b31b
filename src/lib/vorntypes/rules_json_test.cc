/*
 * Checks the JSON form of rules against an exact string and reads it back, so a renamed or
 * reordered key fails the test.
 */
#include "lib/vorntypes/rules_json.h"

#include <gtest/gtest.h>

namespace vorn::vorntypes {
namespace {

TEST(RulesJsonTest, KeysAreExactlyTheFieldNamesInOrder) {
  // One rule has both optional parts and the other has neither, which covers the object and the
  // null form.
  std::vector<RuleStruct> rules(2);
  rules[0].Name = "spam";
  rules[0].Condition = RuleConditionStruct{"and", {{"header", "X-Spam", "yes"}}};
  rules[0].Action = RuleActionStruct{{{"move", "Junk"}}};
  rules[1].Name = "empty";
  nlohmann::ordered_json j = rules;
  EXPECT_EQ(j.dump(),
            R"([{"Name":"spam","Condition":{"Op":"and","Conditions":[["header","X-Spam","yes"]]},"Action":{"Actions":[["move","Junk"]]}},)"
            R"({"Name":"empty","Condition":null,"Action":null}])");
  // Reads the same JSON back: the nulls written for the second rule must become empty optionals
  // again.
  auto back = j.get<std::vector<RuleStruct>>();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Condition->Conditions[0][1], "X-Spam");
  EXPECT_FALSE(back[1].Action.has_value());
}

TEST(RulesJsonTest, EmptyArrayHoldsNoRule) {
  auto rules = nlohmann::ordered_json::parse("[]").get<std::vector<RuleStruct>>();
  EXPECT_TRUE(rules.empty());
}

}  // namespace
}  // namespace vorn::vorntypes
