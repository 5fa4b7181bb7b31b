// Layout and escaping of the element tree, as golden strings.
#include "panelkit/elements/elements.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "lib/htmlbuilder/htmlbuilder.h"

namespace vorn::elements {
namespace {

// One rendering: `node` written at `indent` must give exactly `want`, and `name` labels the
// failure.
struct Case {
  const char* name;
  El node;
  std::size_t indent;
  std::string want;
};

// Checks both ways out of the tree: Html, which returns a string, and AppendHtml, which adds to
// the caller's buffer.
void ExpectRenders(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.node.Html(c.indent), c.want) << c.name;
    // The buffer starts non-empty so that an AppendHtml that clears or overwrites it is caught:
    // for "t" the result must be "xt".
    std::string buffer = "x";
    c.node.AppendHtml(buffer, c.indent);
    EXPECT_EQ(buffer, "x" + c.want) << c.name << " appended";
  }
}

// Pins the whitespace exactly. Three kinds of emptiness differ: no children closes the tag on the
// same line, only absent children leaves one line break, and an empty group leaves a blank line.
TEST(ElementsTest, Layout) {
  // The same paragraph is reused at several depths: its indentation comes from where it is
  // rendered, 4 under the div and 8 in the group, not from the element.
  El p = P({}, {Text("Hi")});
  ExpectRenders({
      {"nested", Div({{"class", "x"}}, {p}), 0,
       "<div class=\"x\">\n    <p>\nHi\n    </p>\n</div>"},
      {"group at 4", Group({p, p}), 4,
       "        <p>\nHi\n        </p>        <p>\nHi\n        </p>"},
      {"empty group", Group({}), 4, ""},
      {"only an empty group", Div({}, {Group({})}), 2, "  <div>\n\n  </div>"},
      {"only absent children", Div({}, {El(), nullptr}), 0, "<div>\n</div>"},
      {"absent child skipped", Ul({}, {El(), Li({}, {Text("a")})}), 0,
       "<ul>\n    <li>\na\n    </li>\n</ul>"},
      {"compact at 8", DivLine({}, {Text("a"), Div({}, {Text("b")})}), 8,
       "        <div>a<div>\nb\n</div></div>"},
      {"script remote", ScriptRemote({{"src", "/static/js/a.js"}}), 0,
       "<script src=\"/static/js/a.js\"></script>"},
      {"input sorted attributes",
       Input({{"value", "main"}, {"type", "hidden"}, {"name", "action"}}), 4,
       "    <input name=\"action\" type=\"hidden\" value=\"main\" />"},
      {"bare input", Input({}), 0, "<input />"},
      {"meta", Meta({{"charset", "utf-8"}}), 0, "<meta charset=\"utf-8\" />"},
      {"link", Link({{"rel", "icon"}}), 0, "<link rel=\"icon\" />"},
      {"img", Img({{"src", "a.png"}}), 0, "<img src=\"a.png\" />"},
      {"empty select", Select({{"name", "s"}}, {}), 4,
       "    <select name=\"s\"></select>"},
      {"empty tbody", Tbody({}), 0, "<tbody></tbody>"},
      {"empty div", Div({{"class", "c"}}, {}), 0, "<div class=\"c\"></div>"},
      {"empty textarea", TextArea({{"name", "t"}}, ""), 0,
       "<textarea name=\"t\"></textarea>"},
      {"title", Title("T"), 4, "    <title>T</title>"},
      {"text ignores indentation", Text("t"), 8, "t"},
      {"option selected", Option("A & B", "1", true), 0,
       "<option selected=\"selected\" value=\"1\">A &amp; B</option>"},
      {"option", Option("A", "a", false), 0, "<option value=\"a\">A</option>"},
      {"text button", TextButton({{"class", "b"}}, "Go"), 0,
       "<button class=\"b\">Go</button>"},
  });
}

// Text is data, so "&amp;" must come out as "&amp;amp;" for the browser to show what was given.
// Script and style contents are the exception: HTML parsers do not decode references there, so an
// escaped "<" would break the code. Their attributes are still escaped, and the same text in a div
// is too.
TEST(ElementsTest, EscapesTextAndAttributesOnce) {
  ExpectRenders({
      {"specials", Text("<a href=\"x\">'y'</a>"), 0,
       "&lt;a href=&#34;x&#34;&gt;&#39;y&#39;&lt;/a&gt;"},
      {"references are data", Text("&amp; &#9650; &nbsp; R&D"), 0,
       "&amp;amp; &amp;#9650; &amp;nbsp; R&amp;D"},
      {"attribute value",
       Input({{"onclick", "f('a')"}, {"value", "\"q\" <&>"}}), 0,
       "<input onclick=\"f(&#39;a&#39;)\" value=\"&#34;q&#34; &lt;&amp;&gt;\" "
       "/>"},
      {"script text raw, attributes escaped",
       Tag("script", {{"data-x", "<"}}, {Text("if (a < b && c) f('x');")}), 0,
       "<script data-x=\"&lt;\">\nif (a < b && c) f('x');\n</script>"},
      {"style text raw", CompactTag("style", {}, {Text("a > b {}")}), 0,
       "<style>a > b {}</style>"},
      {"raw only inside script", Div({}, {Text("a > b")}), 0,
       "<div>\na &gt; b\n</div>"},
      {"utf-8 kept", Text("Удалить ▲"), 0, "Удалить ▲"},
  });
}

TEST(ElementsTest, MarkupTakesOnlyProgramText) {
  // Compile-time guards: if either conversion became possible, this test would stop compiling. A
  // literal still converts, because its array type differs from const char*.
  static_assert(!std::is_convertible_v<std::string, SafeMarkup>);
  static_assert(!std::is_convertible_v<const char*, SafeMarkup>);
  // Markupf escapes the arguments and not the pattern: "a<b" becomes "a&lt;b" inside a <b> tag
  // that stays markup.
  ExpectRenders({
      {"literal", Markup("&nbsp;..&nbsp;"), 4, "&nbsp;..&nbsp;"},
      {"pattern", Markup(Markupf("<b>{}</b> <sub>({})</sub>", "a<b", "R&D")), 0,
       "<b>a&lt;b</b> <sub>(R&amp;D)</sub>"},
      {"pattern with a literal prefix",
       Markup(Markupf("Изменить параметры  <sub>({})</sub>",
                      std::string("\"x\""))),
       0, "Изменить параметры  <sub>(&#34;x&#34;)</sub>"},
  });
}

// Both families return the same El type, so either can be the parent, and the indentation carries
// across: a paragraph of this family sits at 4 inside the older family's div.
TEST(ElementsTest, BothFamiliesNest) {
  El older = htmlbuilder::Div({}, {P({}, {Text("a")})});
  ExpectRenders({
      {"older inside", Form({}, {htmlbuilder::Input({{"type", "text"}})}), 0,
       "<form>\n    <input type=\"text\" />\n</form>"},
      {"newer inside", older, 0, "<div>\n    <p>\na\n    </p>\n</div>"},
  });
}

}  // namespace
}  // namespace vorn::elements
