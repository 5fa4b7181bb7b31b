// Service fields: which request a post makes and what it does to the rule;
// which actions may follow which.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<structs::Row>;

// Feeds form parameters to checkSvc, which recognises the service field, takes it out of the map
// and returns a request, then lets svcApply carry that request out on a rule. The rule's rows, the
// parameters left over and the journal are compared afterwards. The remaining tests cover near
// misses that are no request, the action that an add request appends, and the AllowedActions list
// behind that choice. The rows here are the starting state shared by the request cases, so row
// numbers in field names count into them from zero.
const Rows kConds = {{"header", "From", "=", "a@b"}, {"size", "<", "1M"}};
const Rows kActs = {
    {"to_folder", "INBOX"}, {"mark_as_seen"}, {"copy_to", "c@d"}};
const structs::Row kSample = {"header", "From", "=", "user@example.com"};

// The number in a field name is a zero-based row index: delete_act_2 removes copy_to, the third of
// three actions. A change request replaces the whole row, so change_cond_1 with "Subject" turns
// the size row into the sample row of that selector entry. A changed action gets its keyword and
// the schema's default value: "INBOX" for copy_to_folder, an empty string for mark_as_seen. An
// index outside the rows, or an unknown choice, leaves the rule as it was.
TEST(ServiceTest, RequestsAndTheirChanges) {
  const struct {
    std::string name;
    elements::Params params;
    Rows conds, acts;  // before
    // Same rows as before wherever the request must not touch the rule.
    Rows want_conds, want_acts;
    // A recognised service field is removed even when its index matches no row; a field whose
    // number cannot be read stays.
    std::vector<std::string> left;  // parameters that stay
    // Out-of-range numbers such as 7 or -1 are still integers, so those cases expect no line.
    bool logged = false;            // a debug line for a bad number
  } cases[] = {
      {"one change of two: the one read last",
       {{"add_condition", "Добавить условие"}, {"delete_act_2", "Удалить"}},
       kConds,
       kActs,
       kConds,
       {{"to_folder", "INBOX"}, {"mark_as_seen"}},
       {}},
      {"delete the first condition, which has no button",
       {{"delete_cond_0", "Удалить"}, {"rule_num", "3"}},
       kConds,
       kActs,
       {{"size", "<", "1M"}},
       kActs,
       {"rule_num"}},
      {"delete a row that is not there",
       {{"delete_act_7", "Удалить"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {}},
      {"delete with a negative number",
       {{"delete_cond_-1", "Удалить"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {}},
      {"what follows the number is ignored",
       {{"delete_act_1_x", "Удалить"}},
       kConds,
       kActs,
       kConds,
       {{"to_folder", "INBOX"}, {"copy_to", "c@d"}},
       {}},
      {"change a condition",
       {{"change_cond_1", "Subject"}},
       kConds,
       kActs,
       {kConds[0], {"header", "Subject", "=", "some subject"}},
       kActs,
       {}},
      {"change a condition to an unknown entry",
       {{"change_cond_1", "Bcc"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {}},
      {"change a condition that is not there",
       {{"change_cond_2", "Subject"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {}},
      {"change an action",
       {{"change_act_0", "mark_as_seen"}},
       kConds,
       kActs,
       kConds,
       {{"mark_as_seen", ""}, {"mark_as_seen"}, {"copy_to", "c@d"}},
       {}},
      {"change an action to a folder action",
       {{"change_act_2", "copy_to_folder"}},
       kConds,
       kActs,
       kConds,
       {{"to_folder", "INBOX"}, {"mark_as_seen"}, {"copy_to_folder", "INBOX"}},
       {}},
      {"change an action to an unknown one",
       {{"change_act_0", "rm"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {}},
      {"add a condition equal to one there",
       {{"add_condition", "x"}},
       {kSample},
       {},
       {kSample, kSample},
       {},
       {}},
      {"a number that is no integer: an empty request",
       {{"change_cond_x", "Subject"}},
       kConds,
       kActs,
       kConds,
       kActs,
       {"change_cond_x"},
       true},
      {"an empty request still drops an earlier one",
       {{"add_action", "x"}, {"delete_cond_", "Удалить"}},
       kConds,
       {},
       kConds,
       {},
       {"delete_cond_"},
       true},
  };
  // No folders are needed: the "INBOX" in the expected rows is the schema's default value, not an
  // entry of the folder list.
  const structs::Options options = rules_options::GetOptions({});
  for (const auto& c : cases) {
    // Has to exist before checkSvc runs, and a new one per case keeps the line count to that case.
    testing::JournalCapture journal;
    // The case table is const, while checkSvc removes fields from the map it is given.
    elements::Params params = c.params;
    auto svc = checkSvc(testing::CtxWith(testing::DebugValues(true)), params);
    // A bad number still yields a request, only one that asks for nothing; this differs from
    // finding no service field. The test stops here on failure because svc is dereferenced below.
    ASSERT_TRUE(svc) << c.name;
    vorntypes::RuleStruct rule{
        .Name = "r", .Condition = {{"and", c.conds}}, .Action = {{c.acts}}};
    svcApply(rule, *svc, options);
    EXPECT_EQ(rule.Condition->Conditions, c.want_conds) << c.name;
    EXPECT_EQ(rule.Action->Actions, c.want_acts) << c.name;
    std::vector<std::string> left;
    for (const auto& [name, value] : params) left.push_back(name);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(journal.lines().size(), c.logged ? 1u : 0u) << c.name;
  }
}

// Names that only resemble service fields: add_conditions has one letter too many, and change_cond
// lacks the underscore before the number. All four parameters must stay.
TEST(ServiceTest, NoServiceField) {
  elements::Params params = {{"rule_name", "r"},
                             {"cond_op", "and"},
                             {"add_conditions", "x"},
                             {"change_cond", "x"}};
  EXPECT_FALSE(checkSvc(testing::CtxWith(testing::DebugValues(false)), params));
  EXPECT_EQ(params.size(), 4u);
}

// The appended action is the first in the deciding NextAllowedActions list, not the first in
// selector order: after to_folder comes copy_to, although the selector shows copy_to_folder
// earlier. In the tie of to_folder and mark_as_seen the other list would have given to_folder
// instead. After stop or reject the list is empty and nothing is added.
TEST(ServiceTest, AddAction) {
  const struct {
    Rows acts;
    Rows added;  // the rows appended
  } cases[] = {
      // With no action yet the first offered one comes.
      {{}, {{"to_folder", "INBOX"}}},
      {{{"to_folder", "INBOX"}}, {{"copy_to", ""}}},
      // Two lists of six entries: the earlier action's wins.
      {{{"to_folder", "INBOX"}, {"mark_as_seen"}}, {{"copy_to", ""}}},
      {{{"redirect_to", "a@b"}}, {{"copy_to", ""}}},
      {{{"copy_to_folder", "Sent"}}, {{"to_folder", "INBOX"}}},
      {{{"copy_to", "a@b"}, {"stop"}}, {}},
      {{{"reply_msg", "hi"}, {"reject"}}, {}},
      // An action the schema lacks allows nothing after it.
      {{{"rm"}}, {}},
  };
  const structs::Options options = rules_options::GetOptions({});
  for (const auto& c : cases) {
    vorntypes::RuleStruct rule{.Condition = {{"and", {}}},
                               .Action = {{c.acts}}};
    // The request is built by hand, so this covers svcApply without checkSvc.
    svcApply(rule, {.addAct = true}, options);
    Rows want = c.acts;
    want.insert(want.end(), c.added.begin(), c.added.end());
    // The failure label is the first action's keyword; the test for an empty list keeps acts[0]
    // from being read when there is none.
    EXPECT_EQ(rule.Action->Actions, want)
        << (c.acts.empty() ? "none" : c.acts[0][0]);
  }
}

TEST(ServiceTest, AllowedActions) {
  const structs::Options options = rules_options::GetOptions({});
  // No actions give no followers, so the to_folder that a rule without actions receives does not
  // come from this list.
  EXPECT_THAT(AllowedActions({}, options), ::testing::IsEmpty());
  // The shorter list of to_folder decides; offered in the selector's order.
  auto allowed = AllowedActions({"to_folder", "copy_to"}, options);
  std::vector<std::string> labels;
  for (const auto& sel : options.Selections.Actions) {
    if (std::ranges::count(allowed, sel.Value)) labels.push_back(sel.Label);
  }
  EXPECT_THAT(labels, ElementsAre("Копировать в папку",
                                  "Отметить как прочтенное", "Отметить флагом",
                                  "Отправить копию на", "Ответить сообщением",
                                  "Остановить обработку правил"));
  // The lists hold eight, two and nine entries; the two of redirect_to decide, although it stands
  // in the middle.
  EXPECT_THAT(AllowedActions({"copy_to", "redirect_to", "reply_msg"}, options),
              ElementsAre("copy_to", "reply_msg"));
  // Both lists have six entries, so the earlier action's is used. It still offers mark_as_seen,
  // which the rule already has: actions present are not filtered out.
  EXPECT_THAT(AllowedActions({"mark_as_flagged", "mark_as_seen"}, options),
              ElementsAre("to_folder", "copy_to", "reply_msg", "stop",
                          "copy_to_folder", "mark_as_seen"));
  // An unknown action counts as an empty list, which is shorter than the six entries of to_folder.
  EXPECT_THAT(AllowedActions({"to_folder", "rm"}, options),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::ctl_ng::rules::form
