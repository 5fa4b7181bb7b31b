// Posts of the rule form back into rules: the name, the refused forms, the
// service requests, the checks before a rule is stored, and posts of every
// kind and action the form offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ctl_ng/rules/form/form_internal.h"
#include "ctl_ng/rules/rules_options/rules_options.h"
#include "mailengine/rules/rules.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::ctl_ng::rules::form {
namespace {

using Rows = std::vector<structs::Row>;

const structs::Options& Schema() {
  // Built once and never deleted, so references into it hold for the whole test run. The field
  // builders and the expected rows below read the same schema.
  static const auto* options =
      new structs::Options(rules_options::GetOptions({}));
  return *options;
}

// The fields the form posts for these rows, as the page showed them: the
// selectors post their selection key, the other fields the row's entries.
elements::Params Fields(const Rows& conds, const Rows& acts) {
  elements::Params params;
  for (size_t i = 0; i < conds.size(); ++i) {
    const structs::Row& row = conds[i];
    const auto& kind = Schema().Schema.Conditions.at(row[0]);
    // The position is part of the name, so equal rows still get separate map entries. The hundred
    // identical conditions of RefusedByLength depend on that.
    params[encodeName(i, kCondSelector, row)] = row[kind.KeyIdx];
    // A kind without an operator or a value has a negative index and posts no such field. {"all"}
    // posts its selector alone, and indexing its single entry further would read past the row.
    if (kind.OpIdx >= 0) {
      params[encodeName(i, kCondOperator, row)] = row[kind.OpIdx];
    }
    if (kind.ValIdx >= 0) {
      params[encodeName(i, kCondValue, row)] = row[kind.ValIdx];
    }
  }
  for (size_t i = 0; i < acts.size(); ++i) {
    structs::Row row = acts[i];
    // Padded to two entries before encoding, so an action without a value, such as {"stop"}, is
    // named and posted as {"stop", ""}. Parsed rows come back with that padding.
    row.resize(std::max<size_t>(row.size(), 2));
    params[encodeName(i, kActSelector, row)] = row[0];
    params[encodeName(i, kActValue, row)] = row[1];
  }
  return params;
}

// A whole post of the domain rule page.
elements::Params Post(const std::string& name, const std::string& op,
                      const Rows& conds, const Rows& acts) {
  elements::Params params = Fields(conds, acts);
  // None of these plain names decodes to a row description, so args2rule passes over them. Tests
  // that need a field missing or altered change the returned map.
  params.insert({{"action", "global_rule_edit_process"},
                 {"rule_num", "0"},
                 {"mail_domain", "ex.com"},
                 {"rule_name", name},
                 {"cond_op", op}});
  return params;
}

class ParseTest : public ::testing::Test {
 protected:
  // Takes the parameters by value because Parse erases fields from its argument: the const case
  // tables stay intact. A test that looks at what was erased calls Parse itself.
  Parsed Run(elements::Params params) { return Parse(ctx_, params); }

  // Declared before the context, so it is constructed first and destroyed last. RefusedForms
  // counts the lines it holds.
  testing::JournalCapture journal_;
  context::Context ctx_ = testing::CtxWith(testing::DebugValues(true));
};

const Rows kConds = {{"header", "From", "=", "a@b.test"}};
const Rows kActs = {{"to_folder", "INBOX"}};

// The third case shows "№" acting as a separator: "отчёт_2024 №5" gives "отчёт_2024 5". Names
// without a single letter, digit or "_" come out empty and are refused by validation, not as a
// broken form, so the rule itself is still returned.
TEST_F(ParseTest, Name) {
  const struct {
    std::string posted, name, message;
  } cases[] = {
      {"  Раз--два  три!! ", "Раз два три", ""},
      {"___", "___", ""},
      {"отчёт_2024 №5", "отчёт_2024 5", ""},
      {"!!!", "", kNameError},
      {" \t ", "", kNameError},
  };
  for (const auto& c : cases) {
    Parsed got = Run(Post(c.posted, "and", kConds, kActs));
    ASSERT_TRUE(got.Rule) << c.posted;
    EXPECT_EQ(got.Rule->Name, c.name);
    EXPECT_EQ(got.Message, c.message) << c.posted;
    EXPECT_EQ(got.Complete, c.message.empty()) << c.posted;
  }
  // A post with no name field at all must end like one with a blank name: Name stays empty and
  // validation gives the same message.
  elements::Params unnamed = Post("", "and", kConds, kActs);
  unnamed.erase("rule_name");
  EXPECT_EQ(Run(unnamed).Message, kNameError);
}

// A post no rule could use at its length is refused before anything of it
// is taken: the form shows the stored rule again with the message.
TEST_F(ParseTest, RefusedByLength) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // Each limit is tried at or below its edge and just past it. The name is counted in characters:
  // "я" takes two bytes, yet kMaxRuleName of them pass. The rest is counted in bytes, so a value
  // of exactly kMaxRuleText is already too long once the field names are added. The reply of
  // 131072 "б" weighs 262144 bytes and appears again in two encoded names, about 961000 bytes in
  // all, just inside.
  const struct {
    std::string name;
    elements::Params params;
    std::string message;  // empty: taken
  } cases[] = {
      {"longest name", Post(repeat("я", kMaxRuleName), "and", kConds, kActs),
       ""},
      {"longer name", Post(repeat("я", kMaxRuleName + 1), "and", kConds, kActs),
       kNameTooLong},
      {"long value",
       Post("r", "and", {{"header", "From", "=", repeat("a", 1 << 17)}}, kActs),
       ""},
      {"longer value",
       Post("r", "and", {{"header", "From", "=", repeat("a", kMaxRuleText)}},
            kActs),
       kRuleTooLong},
      {"long reply",
       Post("r", "and", kConds, {{"reply_msg", repeat("б", 1 << 17)}}), ""},
      {"most rows", Post("r", "and", Rows(kMaxRuleRows, kConds[0]), kActs), ""},
      {"more conditions",
       Post("r", "and", Rows(kMaxRuleRows + 1, kConds[0]), kActs),
       kTooManyRows},
      {"more actions",
       Post("r", "and", kConds,
            Rows(kMaxRuleRows + 1, structs::Row{"copy_to", "a@b.test"})),
       kTooManyRows},
  };
  for (const auto& c : cases) {
    Parsed got = Run(c.params);
    EXPECT_EQ(got.Message, c.message) << c.name;
    EXPECT_EQ(got.Complete, c.message.empty()) << c.name;
    // A post over a limit returns no rule at all, unlike one that fails validation.
    EXPECT_EQ(static_cast<bool>(got.Rule), c.message.empty()) << c.name;
  }
}

// Covers both places where Parse gives kFormError: the check of "cond_op", which accepts only
// lower-case "and" and "or", and args2rule, which refuses rows outside the schema. The cases with
// a service field show that a pressed button does not get a broken form through.
TEST_F(ParseTest, RefusedForms) {
  const struct {
    std::string name;
    elements::Params params;
  } cases[] = {
      {"no cond_op",
       [] {
         auto p = Post("r", "and", kConds, kActs);
         p.erase("cond_op");
         return p;
       }()},
      {"no cond_op, with a service field",
       [] {
         auto p = Post("r", "and", kConds, kActs);
         p.erase("cond_op");
         p["add_condition"] = "Добавить условие";
         return p;
       }()},
      {"cond_op xor", Post("r", "xor", kConds, kActs)},
      {"cond_op AND", Post("r", "AND", kConds, kActs)},
      {"cond_op xor, with a service field",
       [] {
         auto p = Post("r", "xor", kConds, kActs);
         p["delete_act_0"] = "Удалить";
         return p;
       }()},
      {"condition kind outside the schema",
       [] {
         auto p = Post("r", "and", kConds, kActs);
         // Row 0 is valid, so this shows that one bad row refuses the whole post instead of being
         // dropped.
         p[encodeName(1, kCondSelector, {"colour", "=", "red"})] = "colour";
         return p;
       }()},
      {"empty condition row",
       [] {
         auto p = Post("r", "or", kConds, kActs);
         // An encoded row with no entries has no keyword to look up; schemaEntry must treat it as
         // outside the schema and not read row[0].
         p[encodeName(1, kCondSelector, {})] = "";
         return p;
       }()},
      {"action keyword outside the schema, with a service field",
       [] {
         auto p = Post("r", "and", kConds, {{"rm", "-rf"}});
         p["add_condition"] = "Добавить условие";
         return p;
       }()},
      {"empty action row",
       [] {
         auto p = Post("r", "and", kConds, kActs);
         p[encodeName(1, kActSelector, {})] = "";
         return p;
       }()},
  };
  for (const auto& c : cases) {
    Parsed got = Run(c.params);
    EXPECT_FALSE(got.Rule) << c.name;
    EXPECT_FALSE(got.Complete) << c.name;
    EXPECT_EQ(got.Message, "Ошибка формы") << c.name;
  }
  // Each refusal writes exactly one debug line, as Parse returns right after logging. A refusal
  // that logs twice, or not at all, breaks this count.
  EXPECT_EQ(journal_.lines().size(), std::size(cases));
}

TEST_F(ParseTest, ServiceFieldShowsTheChangedRuleAgain) {
  Rows conds = {{"header", "From", "=", "a@b.test"}, {"size", "<", "1M"}};
  // The name is empty on purpose: validation would refuse it, so the empty message below shows
  // that a service post is not validated.
  elements::Params params = Post("", "or", conds, kActs);
  // The user typed into the fields before pressing a button.
  params[encodeName(1, kCondValue, conds[1])] = "";
  // The names still carry the old "=" and "1M", while the posted values are "^" and "". The
  // expected rows show that the posted values win.
  params[encodeName(0, kCondOperator, conds[0])] = "^";
  params["add_action"] = "Добавить действие";
  Parsed got = Parse(ctx_, params);
  ASSERT_TRUE(got.Rule);
  EXPECT_FALSE(got.Complete);
  EXPECT_EQ(got.Message, "");
  EXPECT_EQ(got.Rule->Name, "");
  EXPECT_EQ(got.Rule->Condition->Op, "or");
  EXPECT_EQ(got.Rule->Condition->Conditions,
            (Rows{{"header", "From", "^", "a@b.test"}, {"size", "<", ""}}));
  // The new row is the first action allowed after "to_folder". It has two entries although its
  // default is empty, because "copy_to" takes a typed value.
  EXPECT_EQ(got.Rule->Action->Actions,
            (Rows{{"to_folder", "INBOX"}, {"copy_to", ""}}));
  // The name and the service field were taken out of the caller's map.
  EXPECT_FALSE(params.contains("rule_name"));
  EXPECT_FALSE(params.contains("add_action"));
  EXPECT_TRUE(params.contains("cond_op"));

  // A number that is no integer: shown again unchanged, not stored.
  params = Post("r", "and", conds, kActs);
  // "x" does not parse as a row number, so checkSvc returns a request with nothing set. That is
  // still a request: the rows stay as posted, and the rule is not complete although it would pass
  // validation.
  params["change_cond_x"] = "Subject";
  got = Run(params);
  ASSERT_TRUE(got.Rule);
  EXPECT_FALSE(got.Complete);
  EXPECT_EQ(got.Rule->Condition->Conditions, conds);
}

TEST_F(ParseTest, RowsComeInTheirEncodedOrder) {
  // Eleven rows: the names of positions 10 and 1 sort before that of 2.
  Rows conds = {{"all"}, {"date", ">=", "2024-03-05"}};
  // Nine "body" rows after the first two bring the positions to 10, the first with two digits.
  for (char c = 'a'; c <= 'i'; ++c) conds.push_back({"body", "!", {c}});
  Rows acts = {{"mark_as_seen"}, {"copy_to", "x@y.test"}, {"stop"}};
  std::vector<std::string> names;
  for (size_t i = 0; i < conds.size(); ++i) {
    names.push_back(encodeName(i, kCondSelector, conds[i]));
  }
  // Guards the test's own premise: if the encoded names sorted in row order, the map would already
  // hand the rows over in order and the sort in args2rule would go untested.
  ASSERT_FALSE(std::ranges::is_sorted(names));
  Parsed got = Run(Post("r", "and", conds, acts));
  ASSERT_TRUE(got.Rule);
  EXPECT_EQ(got.Rule->Condition->Conditions, conds);
  // Stored rows stay as short as they were; the padding of the action
  // fields stays, as the form writes it.
  EXPECT_EQ(
      got.Rule->Action->Actions,
      (Rows{{"mark_as_seen", ""}, {"copy_to", "x@y.test"}, {"stop", ""}}));
}

TEST_F(ParseTest, SelectorWithoutItsServiceFieldKeepsTheShownKind) {
  Rows conds = {{"header", "To", "=", "a@b.test"}};
  elements::Params params = Post("r", "and", conds, kActs);
  // Overwrites the value of a field Post already set, since the name is the same. It is what a
  // browser sends when the selector was changed but no "change_cond_0" came with it.
  params[encodeName(0, kCondSelector, conds[0])] = "size";
  params[encodeName(0, kActSelector, {"to_folder", "INBOX"})] = "stop";
  Parsed got = Run(params);
  ASSERT_TRUE(got.Complete) << got.Message;
  EXPECT_EQ(got.Rule->Condition->Conditions, conds);
  EXPECT_EQ(got.Rule->Action->Actions, kActs);
}

// The empty-field rule depends on the kind of action: an empty "redirect_to" or "reply_msg" is
// refused, an empty "to_folder" is not. A rule with no conditions and no actions passes. Bad
// values get a message for their format where there is one, as with "5.0" for a score or "10KK"
// for a size; an unknown header, an unknown operator or a bad date such as month 13 gives the
// general form error.
TEST_F(ParseTest, ChecksBeforeStoring) {
  const struct {
    Rows conds, acts;
    std::string message;
  } cases[] = {
      {{{"header", "Subject", "=", ""}}, kActs, kEmptyError},
      {{{"all"}}, kActs, ""},
      {{}, {}, ""},
      {kConds, {{"redirect_to", ""}}, kEmptyError},
      {kConds, {{"reply_msg", ""}}, kEmptyError},
      {kConds, {{"mark_as_seen", ""}, {"to_folder", ""}}, ""},
      // The rules engine's own check.
      {{{"spam_score", ">=", "5.0"}}, kActs, "Формат: 5 или -5"},
      {{{"spam_score", ">=", "-5"}}, kActs, ""},
      {{{"size", ">", "10KK"}}, kActs, "формат: 1048576, 1024K или 1M"},
      {{{"all"}, {"size", ">", "10m"}}, kActs, ""},
      {{{"header", "Reply-To", "=", "x"}}, kActs, kFormError},
      {{{"header", "From", "~", "x"}}, kActs, kFormError},
      // An operator outside the schema is the form's fault, not the size's.
      {{{"size", "~", "10K"}}, kActs, kFormError},
      {{{"size", "~", "10KK"}}, kActs, kFormError},
      {{{"date", "=", "2024-13-01"}}, kActs, kFormError},
      // The first row the engine refuses gives the message.
      {{{"size", "<", "1M"}, {"spam_score", "=", "x"}, {"size", "<", "1MM"}},
       kActs,
       "Формат: 5 или -5"},
  };
  for (const auto& c : cases) {
    Parsed got = Run(Post("r", "or", c.conds, c.acts));
    // Asserted for the refused cases too: a rule that fails validation is returned so that it can
    // be shown again with its message.
    ASSERT_TRUE(got.Rule);
    EXPECT_EQ(got.Message, c.message)
        << (c.conds.empty() ? ""
                            : fmt::format("{}", fmt::join(c.conds[0], ",")));
    EXPECT_EQ(got.Complete, c.message.empty());
  }
}

// Every entry of the condition selector with every operator of its kind,
// under each action with a value it takes: each post is complete, comes
// back as posted, and compiles in the rules engine.
TEST_F(ParseTest, EveryOfferedPostIsStoredAndRuns) {
  // Actions missing from this map are posted without a value. The "<" and ">" in the reply text
  // also exercise the escaping inside the encoded field names.
  const std::map<std::string, std::string> action_values = {
      {"to_folder", "&BB4EQgRHBFEEQgRL-"},
      {"copy_to_folder", "Archive.2024"},
      {"redirect_to", "x@y.test"},
      {"copy_to", "z@y.test"},
      {"reply_msg", "В отпуске <до 5-го>"}};
  int posts = 0;
  for (const auto& sel : Schema().Selections.Conditions) {
    const auto& kind = Schema().Schema.Conditions.at(sel.Args[0]);
    // One blank entry lets a kind without an operator go through the loop once; it is used only in
    // the failure text and never placed in the row.
    std::vector<std::string> ops = {""};
    if (kind.OpIdx >= 0) {
      ops.clear();
      for (const auto& op : kind.OpList) ops.push_back(op.Val);
    }
    for (const std::string& op : ops) {
      structs::Row cond = sel.Args;
      if (kind.OpIdx >= 0) cond[kind.OpIdx] = op;
      for (const auto& act : Schema().Selections.Actions) {
        structs::Row action = {act.Value};
        if (action_values.contains(act.Value)) {
          action.push_back(action_values.at(act.Value));
        }
        Rows conds = {cond, {"all"}};
        // Alternates with each post, so both joining words are covered without doubling the number
        // of posts.
        const std::string cond_op = posts % 2 ? "or" : "and";
        Parsed got =
            Run(Post("правило " + sel.Value, cond_op, conds, {action}));
        const std::string what = sel.Value + " " + op + " " + act.Value;
        ASSERT_TRUE(got.Rule) << what;
        EXPECT_TRUE(got.Complete) << what << ": " << got.Message;
        EXPECT_EQ(got.Rule->Condition->Conditions, conds) << what;
        EXPECT_EQ(got.Rule->Condition->Op, cond_op);
        // Brings the expected action to the two entries that Fields pads it to.
        action.resize(2);
        EXPECT_EQ(got.Rule->Action->Actions, Rows{action}) << what;
        // Calls the engine directly on the rebuilt conditions, so the test does not rest on
        // Complete alone.
        commerr::Error err =
            ::vorn::rules::CheckConditions(ctx_, *got.Rule->Condition);
        EXPECT_FALSE(err) << what << ": " << err.Text();
        ++posts;
      }
    }
  }
  // The loops run over the schema's own lists, so an empty or much shortened list would pass
  // without checking anything. This lower bound makes that fail.
  EXPECT_GT(posts, 200);
}

}  // namespace
}  // namespace vorn::ctl_ng::rules::form
