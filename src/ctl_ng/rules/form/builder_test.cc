// The rule form: what a browser posts back from it is the rule it shows,
// the rows and buttons it writes, and the folder check before storing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "testing/ctx.h"
#include "testing/form_post.h"
#include "testing/journal_capture.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Rows = std::vector<structs::Row>;

// Each pair is the label shown and the value stored: the option for INBOX reads "Входящие". Tests
// below rely on there being three.
const structs::FolderRows kFolders = {
    {"Входящие", "INBOX"}, {"..2024", "Archive.2024"}, {"Archive", "Archive"}};

// Fills in both halves, even with empty lists; a test that needs a half missing resets it
// afterwards.
vorntypes::RuleStruct Rule(std::string name, std::string op, Rows conds,
                           Rows acts) {
  return {.Name = std::move(name),
          .Condition =
              vorntypes::RuleConditionStruct{std::move(op), std::move(conds)},
          .Action = vorntypes::RuleActionStruct{std::move(acts)}};
}

class BuilderTest : public ::testing::Test {
 protected:
  // The form of a stored domain rule, rendered.
  std::string Html(const vorntypes::RuleStruct* rule, int64_t num = 2) {
    // The fixed arguments come back as posted fields: the action, the mail_domain and, from `num`,
    // the rule_num. A null `rule` is passed on, which the invalid-rule test uses.
    return Builder(ctx_, "/ctl", "global_rule_edit_process", "mail_domain",
                   "ex.com", num, rule, kFolders)
        .Html(0);
  }
  // The same without line breaks and indentation.
  std::string Flat(const vorntypes::RuleStruct& rule) {
    // Only whitespace around a line break is dropped; spaces within a line stay. Expected strings
    // can therefore run across several tags.
    return std::regex_replace(Html(&rule), std::regex(R"(\s*\n\s*)"), "");
  }
  // What a browser posts from the form, with `pressed` added.
  elements::Params Posted(const vorntypes::RuleStruct& rule,
                          elements::Params pressed = {}) {
    auto fields = testing::FormPost(Html(&rule), "rule_form");
    elements::Params post(fields.begin(), fields.end());
    // merge() adds only names the form did not post itself, so `pressed` cannot replace a field of
    // the form.
    post.merge(pressed);
    return post;
  }
  // The values the select `name` offers, in order; only the selected ones
  // with `selected`.
  std::vector<std::string> Offered(const vorntypes::RuleStruct& rule,
                                   const std::string& name,
                                   bool selected = false) {
    std::string html = Flat(rule);
    size_t at = html.find("name=\"" + name + "\"");
    // A missing select gives the same empty list as one without a matching option.
    if (at == std::string::npos) return {};
    // Cutting at the next closing tag keeps the options of later selects out.
    std::string select = html.substr(at, html.find("</select>", at) - at);
    std::vector<std::string> values;
    // The "re" delimiter is needed because the patterns contain a parenthesis followed by a quote,
    // which would end a plain raw string. The first pattern relies on `selected` being written
    // right before `value`.
    std::regex option(selected
                          ? R"re(<option selected="selected" value="([^"]*)")re"
                          : R"re(<option[^>]*value="([^"]*)")re");
    for (std::sregex_iterator it(select.begin(), select.end(), option), end;
         it != end; ++it) {
      values.push_back((*it)[1]);
    }
    return values;
  }

  testing::JournalCapture journal_;
  context::Context ctx_ = testing::CtxWith(testing::DebugValues(true));
};

// Renders a rule, collects the fields as a browser would, and parses them back, so the names
// written by the builder and the reading done by Parse are tested against each other.
TEST_F(BuilderTest, APostOfTheUnchangedFormIsTheRuleShown) {
  // The quotes, tags and the literal "&amp;" must come back unchanged, which fails if a value is
  // escaped twice or not at all. Actions without a value are written with an empty second element,
  // because the form pads them to two. The order of the actions matters: one that may not follow
  // those before it would have no marked option, and the post would not hold it.
  const vorntypes::RuleStruct cases[] = {
      Rule("Every kind", "and",
           {{"date", ">=", "2024-05-01"},
            {"header", "From", "=", "boss@ex.com"},
            {"header", "Subject", "^", "\"Отчёт\" <b>"},
            {"size", ">", "10K"},
            {"spam_score", ">=", "-5"},
            {"body", "!", "it's"},
            {"all"}},
           {{"copy_to_folder", "Archive.2024"},
            {"mark_as_flagged", ""},
            {"copy_to", "a@ex.com"},
            {"reply_msg", "Tom &amp; Jerry <b>"},
            {"stop", ""}}),
      Rule("Any", "or", {{"all"}}, {{"redirect_to", "x@y.test"}}),
  };
  for (const auto& rule : cases) {
    // Not const, because operator[] is used on it below; a field the form did not post reads as ""
    // and fails its comparison.
    elements::Params post = Posted(rule);
    EXPECT_EQ(post["action"], "global_rule_edit_process");
    EXPECT_EQ(post["rule_num"], "2");
    EXPECT_EQ(post["mail_domain"], "ex.com");
    Parsed got = Parse(ctx_, post);
    // Must stop the test here, since the checks below dereference the rule.
    ASSERT_TRUE(got.Rule) << rule.Name;
    EXPECT_EQ(got.Message, "") << rule.Name;
    EXPECT_TRUE(got.Complete) << rule.Name;
    EXPECT_EQ(got.Rule->Name, rule.Name);
    EXPECT_EQ(got.Rule->Condition->Op, rule.Condition->Op);
    EXPECT_EQ(got.Rule->Condition->Conditions, rule.Condition->Conditions);
    EXPECT_EQ(got.Rule->Action->Actions, rule.Action->Actions);
  }
}

// Each case lists fragments the flattened form must hold and others it must not. A bare prefix
// such as "delete_cond_" in `lacks` rules out that button for every row.
TEST_F(BuilderTest, RowsAndButtons) {
  const Rows from = {{"header", "From", "=", rules_options::kSampleEmail}};
  const Rows inbox = {{"to_folder", "INBOX"}};
  // Attributes are expected in alphabetical order, not in the order the builder lists them: the
  // form tag starts with accept-charset although "method" is given first. The last two cases cover
  // the flag in actionTable: it starts as false, and an unknown row after "stop" resets it.
  const struct {
    std::string name;
    vorntypes::RuleStruct rule;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"a new rule",
       Rule("", "and", from, inbox),
       {R"(<form accept-charset="utf-8" action="/ctl" )"
        R"(enctype="application/x-www-form-urlencoded" id="rule_form" )"
        R"(method="post">)",
        R"(<input checked="checked" class="form-check-input" id="condOpAnd")",
        R"(<option selected="selected" value="From">От кого</option>)",
        R"(<option selected="selected" value="INBOX">Входящие</option>)",
        "<thead><tr><th>Условия</th><th></th><th></th><th></th></tr></thead>",
        "<thead><tr><th>Действия</th><th></th><th></th></tr></thead>",
        R"(name="add_condition" type="submit" value="Добавить условие")",
        R"(name="add_action" type="submit" value="Добавить действие")",
        R"(<td><input class="btn btn-outline-success btn-block" )"
        R"(type="submit" value="Сохранить" /></td>)",
        R"(<input name="rule_num" type="hidden" value="2" />)"},
       {"delete_cond_", "delete_act_",
        R"(checked="checked" class="form-check-input" id="condOpOr")"}},
      {"any other operator",
       Rule("r", "xor", from, inbox),
       {R"(<input checked="checked" class="form-check-input" id="condOpOr")"},
       {R"(checked="checked" class="form-check-input" id="condOpAnd")"}},
      {"later rows can be deleted",
       Rule("r", "and", {from[0], {"all"}},
            {inbox[0], {"mark_as_seen"}, {"reject"}}),
       {R"(<option selected="selected" value="all">Все письма</option>)",
        R"(</select></td><td style="min-width: 300px"></td>)"
        R"(<td style="min-width: 300px"></td><td style="min-width: 300px">)"
        R"(<input class="btn btn-outline-danger btn-sm btn-block" )"
        R"(name="delete_cond_1" type="submit" value="Удалить" />)",
        R"(name="delete_act_1")", R"(name="delete_act_2")"},
       {"delete_cond_0", "delete_act_0", "add_action"}},
      {"after stop nothing may follow",
       Rule("r", "and", from, {{"stop"}}),
       {},
       {"add_action"}},
      {"a rule without actions may get one",
       Rule("r", "and", from, {}),
       {"add_action"},
       {}},
      {"after an action the form does not know another may follow",
       Rule("r", "and", from, {{"stop"}, {"unknown"}}),
       {"add_action"},
       {"unknown"}},
  };
  for (const auto& c : cases) {
    std::string html = Flat(c.rule);
    for (const auto& want : c.has) {
      EXPECT_NE(html.find(want), std::string::npos) << c.name << ": " << want;
    }
    for (const auto& not_want : c.lacks) {
      EXPECT_EQ(html.find(not_want), std::string::npos)
          << c.name << ": " << not_want;
    }
  }
}

// Neither X-Foo nor the folder Gone is among the choices. Their rows are still drawn, with nothing
// marked in the select concerned. The names are encoded from the same rows the rule holds, since
// encodeName takes the row as well as its number.
TEST_F(BuilderTest, ValuesTheSelectsDoNotOfferAreNotMarked) {
  const structs::Row cond = {"header", "X-Foo", "=", "v"};
  const structs::Row act = {"to_folder", "Gone"};
  const vorntypes::RuleStruct rule = Rule("r", "and", {cond}, {act});
  EXPECT_THAT(Offered(rule, encodeName(0, kCondSelector, cond), true),
              ::testing::IsEmpty());
  // The operator is still marked, which also shows that the row was drawn and only its key went
  // unmatched.
  EXPECT_THAT(Offered(rule, encodeName(0, kCondOperator, cond), true),
              ElementsAreArray({"="}));
  // One option for each entry of kFolders: the stored folder is not added to the choices.
  EXPECT_THAT(Offered(rule, encodeName(0, kActValue, act)).size(), 3u);
  EXPECT_THAT(Offered(rule, encodeName(0, kActValue, act), true),
              ::testing::IsEmpty());
}

TEST_F(BuilderTest, ActionSelectorsOfferWhatMayFollow) {
  const vorntypes::RuleStruct rule =
      Rule("r", "and", {{"all"}},
           {{"redirect_to", "a@b.test"}, {"to_folder", "INBOX"}});
  // Nothing comes before row 0, so no filter applies and all nine actions are offered in the order
  // of the selections.
  EXPECT_THAT(
      Offered(rule, encodeName(0, kActSelector, rule.Action->Actions[0])),
      ElementsAreArray({"to_folder", "copy_to_folder", "mark_as_seen",
                        "mark_as_flagged", "redirect_to", "copy_to",
                        "reply_msg", "reject", "stop"}));
  // to_folder may not follow redirect_to: shown, but not marked.
  const structs::Row second = rule.Action->Actions[1];
  // Row 1 is limited by the redirect_to above it, which leaves two choices.
  EXPECT_THAT(Offered(rule, encodeName(1, kActSelector, second)),
              ElementsAreArray({"copy_to", "reply_msg"}));
  EXPECT_THAT(Offered(rule, encodeName(1, kActSelector, second), true),
              ::testing::IsEmpty());
}

TEST_F(BuilderTest, RowsOutsideTheSchemaAreLeftOutAndNotCounted) {
  const vorntypes::RuleStruct rule =
      Rule("r", "and",
           {{"bogus", "="},
            {"header", "From", "=", "a@b.test"},
            {"size", "<", "1M"}},
           {{"to_folder", "INBOX"}, {"bogus"}, {"mark_as_seen"}});
  std::string html = Flat(rule);
  EXPECT_EQ(html.find("bogus"), std::string::npos);
  // The size condition is stored third but shown second, so its fields carry number 1, not 2.
  EXPECT_NE(html.find(encodeName(1, kCondSelector, {"size", "<", "1M"})),
            std::string::npos);
  // The name is encoded from the padded row, hence the empty second element, although the rule
  // stores "mark_as_seen" alone.
  EXPECT_NE(html.find(encodeName(1, kActSelector, {"mark_as_seen", ""})),
            std::string::npos);
  // The shown rows keep their kinds, and their buttons act on them.
  const struct {
    // An empty `button` stands for a plain save, which posts no button name. In the other cases
    // the number counts shown rows: delete_act_1 removes mark_as_seen, stored at index 2, not the
    // unknown action at index 1.
    std::string button;
    Rows conds, acts;
  } cases[] = {
      {"",
       {{"header", "From", "=", "a@b.test"}, {"size", "<", "1M"}},
       {{"to_folder", "INBOX"}, {"mark_as_seen", ""}}},
      {"delete_cond_1",
       {{"header", "From", "=", "a@b.test"}},
       {{"to_folder", "INBOX"}, {"mark_as_seen", ""}}},
      {"delete_act_1",
       {{"header", "From", "=", "a@b.test"}, {"size", "<", "1M"}},
       {{"to_folder", "INBOX"}}},
  };
  for (const auto& c : cases) {
    elements::Params pressed;
    // A browser sends the button's label as its value.
    if (!c.button.empty()) pressed[c.button] = "Удалить";
    elements::Params post = Posted(rule, pressed);
    Parsed got = Parse(ctx_, post);
    ASSERT_TRUE(got.Rule) << c.button;
    EXPECT_EQ(got.Rule->Condition->Conditions, c.conds) << c.button;
    EXPECT_EQ(got.Rule->Action->Actions, c.acts) << c.button;
  }
}

TEST_F(BuilderTest, AnInvalidRuleGivesTheAlert) {
  vorntypes::RuleStruct no_conditions = Rule("r", "and", {}, {});
  // Resetting makes the half absent, which differs from an empty list: a rule with no actions in
  // its list still gets a form.
  no_conditions.Condition.reset();
  vorntypes::RuleStruct no_actions = Rule("r", "and", {}, {});
  no_actions.Action.reset();
  const vorntypes::RuleStruct* rules[] = {nullptr, &no_conditions, &no_actions};
  for (const vorntypes::RuleStruct* rule : rules) {
    // The capture keeps the lines of earlier cases, so each case is measured against the count
    // before it.
    const size_t before = journal_.lines().size();
    // The whole output is compared, so no part of the form may appear beside the alert.
    EXPECT_EQ(Html(rule),
              "<div class=\"alert alert-danger\" role=\"alert\">"
              "ошибка сервера</div>");
    ASSERT_EQ(journal_.lines().size(), before + 1);
    EXPECT_THAT(journal_.lines().back().second, HasSubstr("invalid rule"));
  }
}

// An empty message means the rule passes. Only the values of to_folder and copy_to_folder are
// compared with the folder list, so "../../x" passes under copy_to and fails under to_folder. The
// match is on the stored value: "Входящие" is only the label of INBOX and is refused, as is a
// folder action without a value. A good first action does not excuse a bad second one.
TEST(CheckFoldersTest, OnlyTheOwnersFolders) {
  const struct {
    Rows acts;
    std::string message;
  } cases[] = {
      {{{"to_folder", "INBOX"}, {"copy_to_folder", "Archive.2024"}}, ""},
      {{{"copy_to", "../../x"}, {"reply_msg", "x"}, {"mark_as_seen"}}, ""},
      {{{"to_folder", "../../x"}}, kFormError},
      {{{"to_folder", "INBOX"}, {"copy_to_folder", "Archive.2025"}},
       kFormError},
      {{{"to_folder", "Входящие"}}, kFormError},
      {{{"to_folder"}}, kFormError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkFolders(Rule("r", "and", {}, c.acts), kFolders), c.message)
        << ::testing::PrintToString(c.acts);
  }
  vorntypes::RuleStruct no_actions = Rule("r", "and", {}, {});
  no_actions.Action.reset();
  // With no action half there is no folder to compare, so the check passes, whereas Builder
  // answers the same rule with an error.
  EXPECT_EQ(checkFolders(no_actions, kFolders), "");
}

}  // namespace
}  // namespace vorn::ctl_ng::rules::form
