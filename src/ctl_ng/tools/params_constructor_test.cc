// The settings-form renderer.
#include "ctl_ng/tools/params_constructor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/refusal.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::ctl_ng::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Item = std::vector<std::any>;

// An item or a description, built value by value: braces would copy a
// single nested list instead of wrapping it.
template <class... Values>
std::vector<std::any> L(Values... values) {
  // The comma fold appends the arguments from left to right, so item order is argument order.
  // L(L()) is a list holding one empty list, not an empty list.
  std::vector<std::any> list;
  (list.push_back(std::any(std::move(values))), ...);
  return list;
}
using Rows = std::vector<std::vector<std::string>>;
using S = std::string;

// Joins the rows at indent 0, with a newline after each. A failed rendering is recorded and gives
// "", so that the caller's own checks still run without touching missing rows.
std::string Render(const vorntypes::SettingsDesc& desc) {
  auto rows = ConstructParams(desc);
  EXPECT_TRUE(rows) << rows.error().Text();
  if (!rows) return "";
  std::string out;
  for (const auto& row : *rows) out += row.Html(0) + "\n";
  return out;
}

// The expected "tr" for a plain control, with the exact indentation of Html(0). A change of the
// indentation in the element library has to be followed here.
std::string Row(const std::string& label, const std::string& control) {
  return "<tr>\n    <td>\n" + label + "\n    </td>\n    <td>\n        " +
         control + "\n    </td>\n</tr>\n";
}

// Compares the complete HTML of one item for each case. Attributes are expected in name order,
// "class" before "id" before "name", not in the order in which the renderer sets them.
TEST(ConstructParamsTest, Controls) {
  struct {
    const char* name;
    Item item;
    std::string want;
  } cases[] = {
      {"text", L(int64_t{1}, S("ServerName"), S("Имя <сервера>"), S("mx.b.ru")),
       Row("Имя &lt;сервера&gt;",
           "<input class=\"form-control\" id=\"ServerName\" "
           "name=\"ServerName\" type=\"text\" value=\"mx.b.ru\" />")},
      {"extra values ignored",
       L(int64_t{1}, S("ServerName"), S("Имя <сервера>"), S("mx.b.ru"),
         int64_t{9}),
       Row("Имя &lt;сервера&gt;",
           "<input class=\"form-control\" id=\"ServerName\" "
           "name=\"ServerName\" type=\"text\" value=\"mx.b.ru\" />")},
      {"password never shown", L(int64_t{2}, S("Pass"), S("P"), S("s3cr\"et")),
       Row("P",
           "<input class=\"form-control\" id=\"Pass\" name=\"Pass\" "
           "type=\"password\" value=\"\" />")},
      {"negative number", L(int64_t{3}, S("N"), S("L"), int64_t{-5}),
       Row("L",
           "<input class=\"form-control\" id=\"N\" name=\"N\" "
           "type=\"number\" value=\"-5\" />")},
      {"number with minimum",
       L(int64_t{6}, S("N"), S("L"), int64_t{4}, int64_t{1}),
       Row("L",
           "<input class=\"form-control\" id=\"N\" min=\"1\" name=\"N\" "
           "type=\"number\" value=\"4\" />")},
      {"lines", L(int64_t{5}, S("T"), S("L"), std::vector<S>{"a", "b"}),
       Row("L",
           "<textarea class=\"form-control\" cols=\"40\" id=\"T\" "
           "name=\"T\" rows=\"5\">a\nb</textarea>")},
      {"no lines", L(int64_t{5}, S("T"), S("L"), std::vector<S>{}),
       Row("L",
           "<textarea class=\"form-control\" cols=\"40\" id=\"T\" "
           "name=\"T\" rows=\"5\"></textarea>")},
      {"file", L(int64_t{7}, S("Key"), S("L")),
       Row("L",
           "<input class=\"form-control\" id=\"Key\" "
           "name=\"attachment-Key\" type=\"file\" />")},
      {"heading", L(int64_t{98}, S("IMAP")),
       "<tr>\n    <td>\n        <b>\nIMAP\n        </b>\n"
       "    </td>\n    <td>\n\n    </td>\n</tr>\n"},
      {"empty group", L(int64_t{99}, L()),
       "<tr>\n    <td>\n\n    </td>\n    <td>\n        <table "
       "class=\"table\">\n"
       "            <tbody></tbody>\n        </table>\n    </td>\n</tr>\n"},
  };
  // L wraps the item into a description of one item.
  for (const auto& c : cases) EXPECT_EQ(Render(L(c.item)), c.want) << c.name;
}

// These controls come from the tk helpers, so only the parts that matter to a settings form are
// compared, not the whole markup.
TEST(ConstructParamsTest, CheckboxAndSelect) {
  std::string box = Render(L(L(int64_t{4}, S("Debug"), S("L"), false)));
  // The hidden twin makes a cleared box post "off", so that it can be told from a field that was
  // not posted at all.
  EXPECT_THAT(box, HasSubstr("name=\"Debug\" type=\"hidden\" value=\"off\""));
  EXPECT_THAT(box, Not(HasSubstr("checked=")));
  EXPECT_THAT(Render(L(L(int64_t{4}, S("Debug"), S("L"), true))),
              HasSubstr("value=\"on\""));

  // The second row has a fourth text, "x", which must be ignored: three texts are the minimum, and
  // the third one marks the selection.
  std::string select = Render(L(L(int64_t{97}, S("Tls"), S("L"),
                                  Rows{{"1.3", "1.3", ""},
                                       {"1.2", "1.2", "selected", "x"},
                                       {"1.0", "1.0", ""}})));
  EXPECT_THAT(select,
              HasSubstr("<option value=\"1.3\">1.3</option>\n"
                        "            <option selected=\"selected\" "
                        "value=\"1.2\">1.2</option>\n"
                        "            <option value=\"1.0\">1.0</option>"));
  EXPECT_THAT(select, HasSubstr("name=\"Tls\""));
}

TEST(ConstructParamsTest, NestingAndSkippedCodes) {
  // The codes 0, 8, 96, 100 and -1 have no control and must be skipped whatever values follow
  // them. The last item is a group in a group, with one text field innermost.
  std::string nested =
      Render({L(int64_t{0}), L(int64_t{8}, int64_t{1}), L(int64_t{96}),
              L(int64_t{100}, S("x"), S("y"), S("z")), L(int64_t{-1}),
              L(int64_t{99},
                L(L(int64_t{99}, L(L(int64_t{1}, S("In"), S("L"), S("v"))))))});
  EXPECT_THAT(nested, HasSubstr("<table class=\"table\">"));
  // Counts opening tags. The search resumes one character after the last hit, so the same tag is
  // not counted twice, and "</table" does not match.
  auto tables = [](const std::string& s) {
    size_t n = 0;
    for (size_t p = s.find("<table"); p != S::npos; p = s.find("<table", p + 1))
      ++n;
    return n;
  };
  // One table for each of the two groups; the skipped items add none.
  EXPECT_EQ(tables(nested), 2u);
  EXPECT_THAT(nested, HasSubstr("id=\"In\""));
  // A description that shows nothing is a success with no rows, not an error.
  auto rows = ConstructParams({L(int64_t{0}), L(int64_t{100})});
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(Render({}), "");
}

// Each case breaks one check of the renderer. In the "code as int" case the literal 1 is a plain
// int, which std::any keeps apart from int64_t. In the deepest case the item of code 0 shows
// nothing but still takes position 1 of its group, so the inner group is 2.2 and its second item
// 2.2.2.
TEST(ConstructParamsTest, MalformedItems) {
  struct {
    const char* name;
    vorntypes::SettingsDesc desc;
    const char* want;
  } cases[] = {
      {"not a list", L(S("x")), "settings item 1: not a list"},
      {"empty", {L(int64_t{98}, S("t")), L()}, "settings item 2: empty"},
      {"code as text", L(L(S("1"), S("N"), S("L"), S("v"))),
       "settings item 1: the type code is not an integer"},
      {"code as int", L(L(1, S("N"), S("L"), S("v"))),
       "settings item 1: the type code is not an integer"},
      {"minimum missing", L(L(int64_t{6}, S("N"), S("L"), int64_t{4})),
       "settings item 1: code 6 needs 5 values, has 4"},
      {"value of another kind", L(L(int64_t{3}, S("N"), S("L"), S("4"))),
       "settings item 1: value 4 of code 3 is not an integer"},
      {"short option row",
       L(L(int64_t{97}, S("N"), S("L"), Rows{{"a", "a", ""}, {"b", "b"}})),
       "settings item 1: option row 2 has 2 texts, needs 3"},
      {"deep in groups",
       {L(int64_t{98}, S("t")),
        L(int64_t{99},
          L(L(int64_t{0}),
            L(int64_t{99}, L(L(int64_t{1}, S("a"), S("b"), S("c")),
                             L(int64_t{1}, S("a"), S("b"), true)))))},
       "settings item 2.2.2: value 4 of code 1 is not a text"},
  };
  for (const auto& c : cases) {
    auto rows = ConstructParams(c.desc);
    // Must stop the test here, since the next line reads the error.
    ASSERT_FALSE(rows) << c.name;
    // ConstructParams adds a trace to the error; it is taken off to compare the bare message.
    EXPECT_EQ(commerr::UnTrace(rows.error()).Text(), c.want) << c.name;
  }
}

TEST(ConstructParamsTest, Passwords) {
  // "B" is no password and "junk" is no list, so both are passed over. "C" is found inside a
  // group, and "D", which ends at its label, is listed with an empty value.
  EXPECT_EQ(Passwords({L(int64_t{2}, S("A"), S("L"), S("x")),
                       L(int64_t{1}, S("B"), S("L"), S("x")), S("junk"),
                       L(int64_t{99}, L(L(int64_t{2}, S("C"), S("L"), S("")))),
                       L(int64_t{2}, S("D"), S("L"))}),
            (std::map<S, S>{{"A", "x"}, {"C", ""}, {"D", ""}}));
}

// A directory field asks the browser for an absolute path.
TEST(ConstructParamsTest, AbsoluteDirectoryRule) {
  // The fifth value alone adds "pattern", "required" and "title"; the other attributes are those
  // of any text field.
  EXPECT_EQ(Render(L(L(int64_t{1}, S("Dir"), S("Каталог"), S("/d"),
                       S("absolute_dir")))),
            Row("Каталог",
                "<input class=\"form-control\" id=\"Dir\" name=\"Dir\" "
                "pattern=\"/.*\" required=\"required\" title=\"нужен "
                "абсолютный путь к каталогу (начинается с «/»)\" "
                "type=\"text\" value=\"/d\" />"));
}

// A refused form shows what was typed, at any depth; passwords stay empty,
// and a number field whose text is no number shows the text.
TEST(ConstructParamsTest, WithPostedShowsTheTypedValues) {
  // One item of each kind that takes a typed value, a password, a field inside a group, and
  // "kept", which is not posted below and so must show its stored text.
  vorntypes::SettingsDesc desc = {
      L(int64_t{1}, S("t"), S("T"), S("stored")),
      L(int64_t{2}, S("p"), S("P"), S("")),
      L(int64_t{3}, S("n"), S("N"), int64_t{1}),
      L(int64_t{6}, S("m"), S("M"), int64_t{5}, int64_t{5}),
      L(int64_t{4}, S("c"), S("C"), true),
      L(int64_t{5}, S("l"), S("L"), std::vector<std::string>{"a"}),
      L(int64_t{97}, S("s"), S("S"),
        Rows{{"One", "1", "selected"}, {"Two", "2", ""}}),
      L(int64_t{99}, L(L(int64_t{1}, S("g"), S("G"), S("inner")))),
      L(int64_t{1}, S("kept"), S("K"), S("stays")),
  };
  // "abc" is no number, so "m" must come back as a text field without its minimum; "l" is typed
  // with the "\r\n" that browsers send and must come back with "\n" alone.
  std::string html = Render(WithPosted(desc, {{"t", "typed"},
                                              {"p", "secret"},
                                              {"n", "12"},
                                              {"m", "abc"},
                                              {"c", "off"},
                                              {"l", "x\r\ny"},
                                              {"s", "2"},
                                              {"g", "deep"}}));
  for (const char* shown :
       {"name=\"t\" type=\"text\" value=\"typed\"",
        "name=\"p\" type=\"password\" value=\"\"",
        "name=\"n\" type=\"number\" value=\"12\"",
        "name=\"m\" type=\"text\" value=\"abc\"",
        "name=\"g\" type=\"text\" value=\"deep\"",
        "name=\"kept\" type=\"text\" value=\"stays\"", ">x\ny</textarea>",
        "<option selected=\"selected\" value=\"2\""}) {
    EXPECT_THAT(html, HasSubstr(shown));
  }
  // Looks through the whole page, not just the password field, since the typed password must not
  // turn up anywhere in it.
  EXPECT_THAT(html, Not(HasSubstr("secret")));
  // The box is stored as true, so this shows that the posted "off" overrides it.
  EXPECT_THAT(html, Not(HasSubstr("checked=\"checked\"")));
}

// A value longer than any setting takes is not typed back: its field comes
// back empty, whatever its kind and depth, so that the page never holds it.
TEST(ConstructParamsTest, WithPostedLeavesOutWhatNoSettingTakes) {
  vorntypes::SettingsDesc desc = {
      L(int64_t{1}, S("t"), S("T"), S("stored")),
      L(int64_t{3}, S("n"), S("N"), int64_t{1}),
      L(int64_t{5}, S("l"), S("L"), std::vector<std::string>{"a"}),
      L(int64_t{99}, L(L(int64_t{1}, S("g"), S("G"), S("inner")))),
  };
  // Both sides of the limit: a value of exactly kMaxTypedBack bytes is shown, one byte more is
  // not.
  for (std::size_t size : {kMaxTypedBack, kMaxTypedBack + 1}) {
    const std::string typed(size, 'z');
    // A run of "z" is no number, so "n" becomes a text field at both sizes; past the limit its
    // text is empty, which is no number either.
    std::string html = Render(WithPosted(
        desc, {{"t", typed}, {"n", typed}, {"l", typed}, {"g", typed}}));
    const bool shown = size == kMaxTypedBack;
    EXPECT_EQ(html.find(typed) != std::string::npos, shown) << size;
    for (const char* empty :
         {"name=\"t\" type=\"text\" value=\"\"",
          "name=\"n\" type=\"text\" value=\"\"",
          "name=\"g\" type=\"text\" value=\"\"", "></textarea>"}) {
      // None of the empty controls may appear while the value fits, and each of them must appear
      // once it does not.
      EXPECT_EQ(html.find(empty) == std::string::npos, shown) << empty;
    }
  }
}

// A save refuses a setting longer than any before the plugin reads the
// form: the first such field by its label, at any depth, every such value
// let go; a file's field and a heading bound nothing, and other posted
// fields are the plugin's to read.
TEST(ConstructParamsTest, RefuseLongSettingsNamesTheFirstLongField) {
  vorntypes::SettingsDesc desc = {
      L(int64_t{98}, S("Заголовок")),
      L(int64_t{1}, S("t"), S("Текст"), S("stored")),
      L(int64_t{7}, S("f"), S("Файл")),
      L(int64_t{99},
        L(L(int64_t{5}, S("g"), S("Строки"), std::vector<std::string>{}))),
  };
  const std::string fits(kMaxTypedBack, 'z');
  const std::string longer(kMaxTypedBack + 1, 'z');
  // "t" sits exactly at the limit and passes. "f" is the bare name of a file item, which is not
  // bounded, and "other" is not in the description, so both may stay long.
  elements::Params posted = {
      {"t", fits}, {"f", longer}, {"g", longer}, {"other", longer}};
  commerr::Error err = RefuseLongSettings(desc, &posted);
  EXPECT_EQ(commerr::RefusalText(err), "Поле «Строки»: не длиннее 64 КиБ");
  // The map is changed in place: only "g" is emptied.
  EXPECT_EQ(posted,
            (elements::Params{
                {"t", fits}, {"f", longer}, {"g", ""}, {"other", longer}}));
  // With "g" emptied, the same form passes the second time, so a form shown again from this map is
  // not refused for it.
  EXPECT_FALSE(RefuseLongSettings(desc, &posted));

  // What a save copies and a page carries on: the fields that fit.
  EXPECT_EQ(SettingsFields(posted), (elements::Params{{"t", fits}, {"g", ""}}));
}

// Renders the descriptions that two plugins really supply, so a plugin whose items do not fit the
// renderer's codes and types fails here.
TEST(ConstructParamsTest, PluginDescriptions) {
  testing::SqliteSettingsEnv env;
  auto sqlite =
      plugin_settingsdb_sqlite::NewSqliteSettingsDb()->GetEmptySettings(
          env.ctx());
  ASSERT_TRUE(sqlite);
  // The environment's directory must appear as the value of a control in the form.
  EXPECT_THAT(Render(*sqlite), HasSubstr("value=\"" + env.dir() + "\""));

  auto json = plugin_userdb_jsonfile::jsonUserDB().GetEmptySettings(env.ctx());
  ASSERT_TRUE(json);
  std::string form = Render(*json);
  EXPECT_THAT(form, HasSubstr("name=\"Dir\""));
  EXPECT_THAT(form, HasSubstr("name=\"MasterUsersGroup\""));
}

}  // namespace
}  // namespace vorn::ctl_ng::tools
