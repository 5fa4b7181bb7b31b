// The rule editor's vocabulary against the rules engine's keywords and the
// editor's texts.
#include "ctl_ng/rules/rules_options/rules_options.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "testing/ctx.h"

namespace vorn::ctl_ng::rules::rules_options {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pins the vocabulary to literal tables: the condition kinds, the actions with their followers,
// the HTML of the value inputs and the selector entries. The last test also ties the two halves
// together by reading each selector row through the schema's indexes. Render and Ops turn inputs
// and operator lists into strings that compare easily. These folders are handed to the action
// schema, and the expected selects list them in this order; the ampersand in the last name shows
// that option values are escaped.
const structs::FolderRows kFolders = {{"Входящие", "INBOX"},
                                      {"..2024", "Archive.2024"},
                                      {"Отчёты", "&BB4EQgRHBFEEQgRL-"}};

std::string Render(const structs::ValInput& input, const std::string& value) {
  // The options pointer can be null because none of the value inputs reads it. The field name is
  // fixed to "f", which the expected HTML repeats.
  return input(testing::CtxWith(testing::DebugValues(false)), "f", value,
               nullptr)
      .Html(0);
}

// Operators as "Val:Cname" for a compact comparison.
std::vector<std::string> Ops(const structs::SchemaCondition& kind) {
  // Keeps the order of the list, so {"=", "равна"} becomes "=:равна" and a reordered operator list
  // fails the comparison.
  std::vector<std::string> out;
  for (const auto& op : kind.OpList) out.push_back(op.Val + ":" + op.Cname);
  return out;
}

// Each case gives the cell indexes, the operators and the rendered input of one kind. The value
// "v<" must come out as "v&lt;", which shows that the attribute is escaped.
TEST(SchemaTest, ConditionKinds) {
  const struct {
    std::string kw;
    // Positions in a stored row; -1 stands for a cell the kind does not have.
    int key, op, val;
    std::vector<std::string> ops;
    std::string input_type;
    std::string input;  // the value input for the value "v<"
  } cases[] = {
      {"date",
       0,
       1,
       2,
       {"=:равна", ">=:начиная с", "<=:заканчивая"},
       "date",
       R"(<input class="form-control" name="f" type="date" value="v&lt;" />)"},
      {"header",
       1,
       2,
       3,
       {"=:содержит", "!:не содержит", "==:совпадает", "!=:не совпадает",
        "^:начинается с", "$:оканчивается на"},
       "text",
       R"(<input class="form-control" name="f" type="text" value="v&lt;" />)"},
      {"size",
       0,
       1,
       2,
       {"<:менее", ">:более", "=:равен"},
       "text",
       R"(<input class="form-control" name="f" pattern="[0-9]+[KMkm]*" )"
       R"(title="формат: 1048576, 1024K или 1M" type="text" value="v&lt;" />)"},
      {"spam_score",
       0,
       1,
       2,
       {"<=:менее или равно", ">=:более или равно", "=:равно"},
       "text",
       R"(<input class="form-control" name="f" pattern="-?[0-9]+" )"
       R"(title="Формат: 5 или -5" type="text" value="v&lt;" />)"},
      {"body",
       0,
       1,
       2,
       {"=:содержит", "!:не содержит"},
       "text",
       R"(<input class="form-control" name="f" type="text" value="v&lt;" />)"},
      {"all", 0, -1, -1, {}, "none", ""},
  };
  auto kinds = GetSchemaConditions();
  // Equal sizes, together with each keyword being found below, rule out a kind that the table does
  // not list.
  ASSERT_EQ(kinds.size(), std::size(cases));
  for (const auto& c : cases) {
    ASSERT_TRUE(kinds.contains(c.kw)) << c.kw;
    const auto& kind = kinds.at(c.kw);
    EXPECT_EQ(kind.KW, c.kw);
    EXPECT_EQ(kind.KeyIdx, c.key) << c.kw;
    EXPECT_EQ(kind.OpIdx, c.op) << c.kw;
    EXPECT_EQ(kind.ValIdx, c.val) << c.kw;
    EXPECT_EQ(Ops(kind), c.ops) << c.kw;
    EXPECT_EQ(kind.InputType, c.input_type) << c.kw;
    // An empty expected input marks a kind without a value input, which is the case for "all"; its
    // ValFunc must be unset rather than render nothing.
    if (c.input.empty()) {
      EXPECT_FALSE(kind.ValFunc) << c.kw;
    } else {
      // The test stops here if the function is unset, as the next check calls it.
      ASSERT_TRUE(kind.ValFunc) << c.kw;
      // The attributes are expected in alphabetical order, whatever order the schema code gives
      // them in.
      EXPECT_EQ(Render(kind.ValFunc, "v<"), c.input) << c.kw;
    }
  }
}

// The data of all nine actions, apart from what their inputs render.
TEST(SchemaTest, Actions) {
  const struct {
    std::string kw, value_type, default_value;
    // Compared in order, because the first follower is the one an add request appends.
    std::vector<std::string> next;
  } cases[] = {
      {"to_folder",
       "list",
       "INBOX",
       {"copy_to", "reply_msg", "stop", "copy_to_folder", "mark_as_seen",
        "mark_as_flagged"}},
      {"copy_to_folder",
       "list",
       "INBOX",
       {"to_folder", "copy_to_folder", "mark_as_seen", "mark_as_flagged",
        "copy_to", "reply_msg", "stop"}},
      {"mark_as_seen",
       "none",
       "",
       {"to_folder", "copy_to", "reply_msg", "stop", "copy_to_folder",
        "mark_as_flagged"}},
      {"mark_as_flagged",
       "none",
       "",
       {"to_folder", "copy_to", "reply_msg", "stop", "copy_to_folder",
        "mark_as_seen"}},
      {"redirect_to", "text", "", {"copy_to", "reply_msg"}},
      {"copy_to",
       "text",
       "",
       {"redirect_to", "to_folder", "copy_to_folder", "mark_as_seen",
        "mark_as_flagged", "reply_msg", "copy_to", "stop"}},
      {"reply_msg",
       "textarea",
       "",
       {"redirect_to", "to_folder", "copy_to_folder", "mark_as_seen",
        "mark_as_flagged", "copy_to", "reply_msg", "reject", "stop"}},
      {"reject", "none", "", {}},
      {"stop", "none", "", {}},
  };
  auto actions = GetSchemaActions(kFolders);
  ASSERT_EQ(actions.size(), std::size(cases));
  for (const auto& c : cases) {
    ASSERT_TRUE(actions.contains(c.kw)) << c.kw;
    const auto& action = actions.at(c.kw);
    EXPECT_EQ(action.KW, c.kw);
    EXPECT_EQ(action.ValueType, c.value_type) << c.kw;
    EXPECT_EQ(action.DefaultValue, c.default_value) << c.kw;
    EXPECT_EQ(action.NextAllowedActions, c.next) << c.kw;
    // Only the "list" actions keep the folders; for the others the field must stay empty.
    EXPECT_EQ(action.SelectOptions,
              c.value_type == "list" ? kFolders : structs::FolderRows{})
        << c.kw;
    // Unlike the condition kinds, actions without a value must have an input function too, one
    // that renders nothing.
    ASSERT_TRUE(action.ValFunc) << c.kw;
  }
}

// A stored folder is marked by its name, so "Archive.2024" selects the option labelled "..2024".
// For mark_as_seen the value "x" must leave no trace in the output.
TEST(SchemaTest, ActionInputs) {
  auto actions = GetSchemaActions(kFolders);
  const struct {
    std::string kw, value, want;
  } cases[] = {
      {"to_folder", "Archive.2024",
       "<select class=\"form-control\" name=\"f\">\n"
       "    <option value=\"INBOX\">Входящие</option>\n"
       "    <option selected=\"selected\" value=\"Archive.2024\">..2024"
       "</option>\n"
       "    <option value=\"&amp;BB4EQgRHBFEEQgRL-\">Отчёты</option>\n"
       "</select>"},
      // A folder no longer listed marks no option.
      {"copy_to_folder", "Gone",
       "<select class=\"form-control\" name=\"f\">\n"
       "    <option value=\"INBOX\">Входящие</option>\n"
       "    <option value=\"Archive.2024\">..2024</option>\n"
       "    <option value=\"&amp;BB4EQgRHBFEEQgRL-\">Отчёты</option>\n"
       "</select>"},
      {"redirect_to", "a@b",
       R"(<input class="form-control" name="f" type="text" value="a@b" />)"},
      {"copy_to", "",
       R"(<input class="form-control" name="f" type="text" value="" />)"},
      {"reply_msg", "Hi <you>",
       R"(<textarea class="form-control" name="f">Hi &lt;you&gt;</textarea>)"},
      {"mark_as_seen", "x", ""},
      {"reject", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(actions.at(c.kw).ValFunc, c.value), c.want) << c.kw;
  }
  // Without folders the selects have no options.
  EXPECT_EQ(Render(GetSchemaActions({}).at("to_folder").ValFunc, "INBOX"),
            "<select class=\"form-control\" name=\"f\"></select>");
}

// Computes the date independently of the code under test, in the same format and time zone.
std::string LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:%Y-%m-%d}", local);
}

TEST(SchemaTest, Selections) {
  // The date is read before and after the options are built, as midnight may pass in between.
  const std::string before = LocalDate();
  structs::Options options = GetOptions(kFolders);
  const std::string after = LocalDate();

  std::vector<std::string> conditions;
  for (const auto& sel : options.Selections.Conditions) {
    // Joins label, choice and row into one string: the subject entry becomes
    // "Тема|Subject|header,Subject,=,some subject".
    conditions.push_back(fmt::format("{}|{}|{}", sel.Label, sel.Value,
                                     fmt::join(sel.Args, ",")));
  }
  // A fatal check, since the lines below index the first entry and step past it.
  ASSERT_EQ(conditions.size(), 9u);
  // Either date is right, depending on which side of midnight the options were built.
  EXPECT_TRUE(conditions[0] == "Дата|date|date,=," + before ||
              conditions[0] == "Дата|date|date,=," + after)
      << conditions[0];
  // The date entry is left out here because its text changes daily.
  EXPECT_THAT(
      std::vector(conditions.begin() + 1, conditions.end()),
      ElementsAre("Кому|To|header,To,=,user@example.com",
                  "От кого|From|header,From,=,user@example.com",
                  "Тема|Subject|header,Subject,=,some subject",
                  "Получатель копии|Cc|header,Cc,=,user@example.com",
                  "Размер|size|size,=,100K",
                  "Количество очков спама|spam_score|spam_score,=,5",
                  "Тело письма|body|body,=,hello", "Все письма|all|all"));

  // The order counts here as well, since it is the order in which the editor offers the actions.
  std::vector<std::string> actions;
  for (const auto& sel : options.Selections.Actions) {
    actions.push_back(sel.Label + "|" + sel.Value);
  }
  EXPECT_THAT(
      actions,
      ElementsAre(
          "Положить в папку|to_folder", "Копировать в папку|copy_to_folder",
          "Отметить как прочтенное|mark_as_seen",
          "Отметить флагом|mark_as_flagged", "Перенаправить на|redirect_to",
          "Отправить копию на|copy_to", "Ответить сообщением|reply_msg",
          "Отклонить|reject", "Остановить обработку правил|stop"));

  // Every offered entry names a kind or an action of the schema, and its
  // row is shaped as the schema reads it.
  for (const auto& sel : options.Selections.Conditions) {
    // The first cell is the kind's keyword; at() throws for a kind the schema lacks, which fails
    // the test.
    const auto& kind = options.Schema.Conditions.at(sel.Args.at(0));
    // For "To" the kind is header with key index 1, so cell 1 must be "To"; for "size" the index
    // is 0 and the keyword itself is the choice.
    EXPECT_EQ(sel.Args.at(kind.KeyIdx), sel.Value);
    // A row must end exactly at its highest used cell: header has max(1, 2, 3) + 1 = 4 cells, and
    // "all" has max(0, -1, -1) + 1 = 1.
    EXPECT_EQ(static_cast<int>(sel.Args.size()),
              std::max({kind.KeyIdx, kind.OpIdx, kind.ValIdx}) + 1)
        << sel.Value;
  }
  for (const auto& sel : options.Selections.Actions) {
    EXPECT_TRUE(options.Schema.Actions.contains(sel.Value)) << sel.Value;
  }
  // An empty folder list is valid input and must not bring in a default entry.
  EXPECT_THAT(GetOptions({}).Schema.Actions.at("to_folder").SelectOptions,
              IsEmpty());
}

}  // namespace
}  // namespace vorn::ctl_ng::rules::rules_options
