// The older family's walk over children of any kind, and its inputs.
#include "lib/htmlbuilder/htmlbuilder.h"

#include <gtest/gtest.h>

#include "lib/htmlbuilder/inputs.h"

namespace vorn::htmlbuilder {
namespace {

// Builds small element trees and compares their markup byte for byte, so a changed space or
// attribute order fails. The first test is a table: each row holds a node, the indentation to
// render it at and the expected text, and one loop at the end renders them. The second test looks
// only for the input's own line inside a labelled group, whose full markup the table already pins
// down.
TEST(HtmlbuilderTest, Renders) {
  // Copies of an El share one node, so this one stands in two rows and is written three times as
  // "aaa" in the compact one.
  El a = Text("a");
  struct Case {
    const char* name;
    El node;
    // Moves tags, not text: at 2 the "walk" children are written at 2 + 4 = 6, yet "a" to "e"
    // start at column 0 because text nodes ignore it.
    std::size_t indent;
    std::string want;
  } cases[] = {
      {"walk",
       Div({{"id", "d"}}, {a, Children{Text("b"), Children{Text("c")}}, 42,
                           std::vector<El>{Text("d"), El(), Text("e")}, El(),
                           std::string("not a node")}),
       2, "  <div id=\"d\">\na\nb\nc\nd\ne\n  </div>"},
      {"compact walk", SpanLine({}, {a, Children{a}, std::vector<El>{a}}), 4,
       "    <span>aaa</span>"},
      {"nested list counts as a child", Div({}, {Children{}}), 0,
       "<div>\n</div>"},
      {"empty", Tag("p", {}, {}), 0, "<p></p>"},
      {"input", Input({{"type", "text"}}), 0, "<input type=\"text\" />"},
      {"escaped once", Text("&amp;<'\">"), 0, "&amp;amp;&lt;&#39;&#34;&gt;"},
      {"script text raw",
       Html({{"lang", "ru"}}, {Tag("script", {}, {Text("a<b&&c")})}), 0,
       "<html lang=\"ru\">\n    <script>\na<b&&c\n    </script>\n</html>"},
      {"hidden", Hidden("action", "login"), 0,
       "<input name=\"action\" type=\"hidden\" value=\"login\" />"},
      {"submit", Submit("Войти", "btn"), 0,
       "<input class=\"btn\" type=\"submit\" value=\"Войти\" />"},
      {"labelled input", BsInput("login", "Логин", "a\"b"), 0,
       "<div class=\"input-group mb-3\">\n"
       "    <div class=\"input-group-prepend\">\n"
       "        <span class=\"input-group-text\" "
       "id=\"basic-login\">Логин</span>\n"
       "    </div>\n"
       "    <input aria-describedby=\"basic-login\" class=\"form-control\" "
       "id=\"login\" name=\"login\" type=\"text\" value=\"a&#34;b\" />\n"
       "</div>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.node.Html(c.indent), c.want) << c.name;
}

TEST(HtmlbuilderTest, LabelledInputsTakeTypeAndExtraAttributes) {
  // The four leading spaces are the group's child step at indentation 0, and the attributes stand
  // in name order because Params is a sorted map.
  const std::string input_of_password =
      "    <input aria-describedby=\"basic-p\" class=\"form-control\" id=\"p\" "
      "name=\"p\" type=\"password\" value=\"\" />";
  EXPECT_NE(BsPassword("p", "P", "").Html(0).find(input_of_password),
            std::string::npos);
  // The "text" type and the default class both lose to the extra attributes, while the id, name
  // and value stay.
  std::string overridden =
      BsBaseInput("n", "N", "v", "text", {{"type", "email"}, {"class", "c"}})
          .Html(0);
  EXPECT_NE(
      overridden.find("<input aria-describedby=\"basic-n\" class=\"c\" "
                      "id=\"n\" name=\"n\" type=\"email\" value=\"v\" />"),
      std::string::npos)
      << overridden;
}

}  // namespace
}  // namespace vorn::htmlbuilder
