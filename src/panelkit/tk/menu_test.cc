// The one-action forms of a menu.
#include "panelkit/tk/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::tk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The opening tag with its line break, as rendered for a menu on "/ctl"; a case for another path
// can't use it.
constexpr char kForm[] =
    "<form accept-charset=\"utf-8\" action=\"/ctl\" method=\"post\">\n";

// Compares whole forms, which pins the order of fields: the action, then the parameters, then the
// visible control. The second case passes a parameter also called "action" and expects both fields
// to be kept. The button case shows the bold markup passing through while the ampersand and angle
// brackets in the formatted arguments are escaped. In the drop-down case both "selected" and "yes"
// select their rows, and the empty label leaves no caption.
TEST(MenuTest, Forms) {
  Menu menu = NewMenu("/ctl");
  struct {
    const char* name;
    El node;
    std::string want;
  } cases[] = {
      {"item", menu.Item("dkim", "DKIM", "btn btn-link btn-sm btn-block", {}),
       std::string(kForm) +
           "    <input name=\"action\" type=\"hidden\" value=\"dkim\" />\n"
           "    <input class=\"btn btn-link btn-sm btn-block\" "
           "type=\"submit\" value=\"DKIM\" />\n"
           "</form>"},
      {"item posting an action parameter too",
       menu.Item("main", "M", "c", {{"action", "other"}, {"idx", "2"}}),
       std::string(kForm) +
           "    <input name=\"action\" type=\"hidden\" value=\"main\" />\n"
           "    <input name=\"action\" type=\"hidden\" value=\"other\" />\n"
           "    <input name=\"idx\" type=\"hidden\" value=\"2\" />\n"
           "    <input class=\"c\" type=\"submit\" value=\"M\" />\n"
           "</form>"},
      {"button",
       menu.Button("edit",
                   elements::Markupf("<b>{}</b> <sub>({})</sub>", "a&b.ru",
                                     "<Maildir>"),
                   "c", {{"idx", "0"}}),
       std::string(kForm) +
           "    <input name=\"action\" type=\"hidden\" value=\"edit\" />\n"
           "    <input name=\"idx\" type=\"hidden\" value=\"0\" />\n"
           "    <button class=\"c\" type=\"submit\"><b>a&amp;b.ru</b> "
           "<sub>(&lt;Maildir&gt;)</sub></button>\n"
           "</form>"},
      {"small input", menu.SmallInputItem("add", "IP", "ip", "Add", "c", {}),
       std::string(kForm) +
           "    <input name=\"action\" type=\"hidden\" value=\"add\" />\n"
           "    <div class=\"input-group input-group-sm mb-3\"><input "
           "class=\"form-control\" name=\"ip\" placeholder=\"IP\" "
           "type=\"text\" /><div class=\"input-group-append\">\n"
           "    <input class=\"c\" type=\"submit\" value=\"Add\" />\n"
           "</div></div>\n"
           "</form>"},
      {"drop list without caption",
       menu.DropListItem(
           "pick", "", "p", "Go", "c", {},
           {{"A", "a", ""}, {"B", "b", "selected"}, {"C", "c", "yes"}}),
       std::string(kForm) +
           "    <input name=\"action\" type=\"hidden\" value=\"pick\" />\n"
           "    <div class=\"input-group mb-3\"><select class=\"form-control\" "
           "name=\"p\">\n"
           "    <option value=\"a\">A</option>\n"
           "    <option selected=\"selected\" value=\"b\">B</option>\n"
           "    <option selected=\"selected\" value=\"c\">C</option>\n"
           "</select><div class=\"input-group-append\">\n"
           "    <input class=\"c\" type=\"submit\" value=\"Go\" />\n"
           "</div></div>\n"
           "</form>"},
  };
  // Names the failing case in the message, since the long strings are hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(c.node.Html(0), c.want) << c.name;
}

// Checks what the text input with a value and the small drop-down add to the forms compared above.
TEST(MenuTest, VariantsDifferOnlyWhereSaid) {
  Menu menu = NewMenu("/user_ctl");
  std::string valued =
      menu.SmallInputValueItem("q", "Q", "n", "S", "5", "c", {}).Html(0);
  EXPECT_THAT(valued, HasSubstr("action=\"/user_ctl\""));
  // One fragment can cover both label and value because attributes are rendered in alphabetical
  // order, which puts placeholder, type and value side by side.
  EXPECT_THAT(valued, HasSubstr("placeholder=\"Q\" type=\"text\" value=\"5\""));

  // No rows are passed, so the drop-down closes right after it opens, and the caption's id is
  // built from the field name "f".
  std::string captioned =
      menu.SmallDropListItem("q", "Папка", "f", "S", "c", {}, {}).Html(0);
  EXPECT_THAT(captioned,
              HasSubstr("<div class=\"input-group input-group-sm mb-3\">"
                        "<div class=\"input-group-prepend\">\n"
                        "    <span class=\"input-group-text\" "
                        "id=\"basic-f\">Папка</span>\n"
                        "</div><select class=\"form-control\" name=\"f\">"
                        "</select>"));
}

// The message mixes what is dropped with what is escaped: both kinds of quotes vanish, the
// backslash is doubled and the line break becomes a backslash and an n. The entities left in the
// result are the quotes that ConfirmScript puts around the text.
TEST(MenuTest, ConfirmedMenuItemAsksWithoutQuotes) {
  Menu menu = NewMenu("/ctl");
  std::string html =
      menu.ConfirmedMenuItem("delete", "Удалить", "c",
                             "Удалить 'a' \"b\" c\\d\nx?", {{"idx", "1"}})
          .Html(0);
  // return confirm('Удалить a b c\\d\nx?'); once HTML-escaped.
  EXPECT_THAT(html, HasSubstr("onsubmit=\"return confirm(&#39;Удалить a b "
                              "c\\\\d\\nx?&#39;);\""));
  // The submit carries no script of its own; the question sits on the form.
  EXPECT_THAT(html, HasSubstr("<input class=\"c\" type=\"submit\" "
                              "value=\"Удалить\" />"));
  // The same action and label through Item give a form without the handler, so it comes from the
  // confirming variant alone.
  EXPECT_THAT(menu.Item("delete", "Удалить", "c", {}).Html(0),
              Not(HasSubstr("onsubmit")));
}

}  // namespace
}  // namespace vorn::tk
