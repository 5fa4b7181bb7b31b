// Form controls as golden strings; confirm texts as script contents.
#include "panelkit/tk/inputs.h"

#include <gtest/gtest.h>

#include "panelkit/tk/js.h"

namespace vorn::tk {
namespace {

// The onclick text both checkbox cases share, in the HTML-escaped form it takes inside an
// attribute. The script finds the box by its id but reaches the hidden input as the element just
// before it, so nothing may be rendered between the two.
constexpr char kCheckboxScript[] =
    "(function(){var cb_el = document.getElementById(&#39;Debug&#39;); "
    "if(cb_el.checked){cb_el.previousElementSibling.value=&#39;on&#39;} else "
    "{cb_el.previousElementSibling.value=&#39;off&#39;}}());";

// Whole renderings are compared, so indentation, line breaks and the alphabetical order of
// attributes count as much as the values. The textarea case passes 0 rows and 0 cols and expects 5
// and 40. In the select case the flag "yes" leaves its row unselected, and the row holding just a
// label gets an empty value.
TEST(InputsTest, Controls) {
  struct {
    const char* name;
    El node;
    std::string want;
  } cases[] = {
      {"hidden", Hidden("a\"b", "<v>"),
       "<input name=\"a&#34;b\" type=\"hidden\" value=\"&lt;v&gt;\" />"},
      {"submit", Submit("Save", "btn"),
       "<input class=\"btn\" type=\"submit\" value=\"Save\" />"},
      {"named submit", NamedSubmit("go", "Go", "btn"),
       "<input class=\"btn\" name=\"go\" type=\"submit\" value=\"Go\" />"},
      {"checkbox", Checkbox("Debug", "form-control", false),
       std::string(
           "<span>\n"
           "    <input name=\"Debug\" type=\"hidden\" value=\"off\" />\n"
           "    <input aria-describedby=\"basic-Debug\" "
           "class=\"form-control\" id=\"Debug\" onclick=\"") +
           kCheckboxScript +
           "\" type=\"checkbox\" />\n"
           "</span>"},
      {"checked checkbox", Checkbox("Debug", "form-control", true),
       std::string("<span>\n"
                   "    <input name=\"Debug\" type=\"hidden\" value=\"on\" />\n"
                   "    <input aria-describedby=\"basic-Debug\" "
                   "checked=\"checked\" class=\"form-control\" id=\"Debug\" "
                   "onclick=\"") +
           kCheckboxScript +
           "\" type=\"checkbox\" />\n"
           "</span>"},
      {"number", BsNumberMin("port", "Порт", 25, 1),
       "<div class=\"input-group mb-3\">\n"
       "    <div class=\"input-group-prepend\">\n"
       "        <span class=\"input-group-text\" "
       "id=\"basic-port\">Порт</span>\n"
       "    </div>\n"
       "    <input aria-describedby=\"basic-port\" class=\"form-control\" "
       "id=\"port\" min=\"1\" name=\"port\" type=\"number\" value=\"25\" />\n"
       "</div>"},
      {"file", BsFile("attachment-Key", "Ключ"),
       "<div class=\"input-group mb-3\">\n"
       "    <div class=\"input-group-prepend\">\n"
       "        <span class=\"input-group-text\" "
       "id=\"basic-attachment-Key\">Ключ</span>\n"
       "    </div>\n"
       "    <input aria-describedby=\"basic-attachment-Key\" "
       "class=\"form-control\" id=\"attachment-Key\" name=\"attachment-Key\" "
       "type=\"file\" />\n"
       "</div>"},
      {"textarea", BsTextarea("t", "T", "", 0, 0),
       "<div class=\"input-group mb-3\">\n"
       "    <div class=\"input-group-prepend\">\n"
       "        <span class=\"input-group-text\" id=\"basic-t\">T</span>\n"
       "    </div>\n"
       "    <textarea aria-describedby=\"basic-t\" class=\"form-control\" "
       "cols=\"40\" id=\"t\" name=\"t\" rows=\"5\"></textarea>\n"
       "</div>"},
      {"select",
       BsSelect("s", {{"A", "a", ""},
                      {"B", "b", "selected"},
                      {"C & D", "c", "yes"},
                      {"E"}}),
       "<select class=\"form-control\" name=\"s\">\n"
       "    <option value=\"a\">A</option>\n"
       "    <option selected=\"selected\" value=\"b\">B</option>\n"
       "    <option value=\"c\">C &amp; D</option>\n"
       "    <option value=\"\">E</option>\n"
       "</select>"},
      {"empty select", BsSelect("s", {}),
       "<select class=\"form-control\" name=\"s\"></select>"},
      {"select on change", BsSelectOnChange("s", {}, "f('x')"),
       "<select class=\"form-control\" name=\"s\" "
       "onchange=\"f(&#39;x&#39;)\"></select>"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing case under its
  // name.
  for (const auto& c : cases) EXPECT_EQ(c.node.Html(0), c.want) << c.name;
}

// Looks for fragments instead of whole renderings, so these checks don't depend on the markup
// around the attributes.
TEST(InputsTest, InputAttributes) {
  auto has = [](const El& node, const std::string& part) {
    std::string html = node.Html(0);
    EXPECT_NE(html.find(part), std::string::npos) << part << " in " << html;
  };
  // The two defaults work separately: rows keeps the given 3 while cols, given as 0, becomes 40.
  has(BsTextarea("t", "T", "x", 3, 0),
      "cols=\"40\" id=\"t\" name=\"t\" "
      "rows=\"3\">x</textarea>");
  // The mirror case: cols is kept at 7 although rows is 0.
  has(BsTextarea("t", "T", "", 0, 7), "cols=\"7\"");
  has(BsNumberMin("n", "N", -3, -10),
      "min=\"-10\" name=\"n\" type=\"number\" "
      "value=\"-3\"");
  // Entries of the extra parameters win over what the control sets itself: "email" replaces the
  // type argument "text", and "c" replaces the class instead of being added to it.
  has(BsBaseInput("n", "N", "v", "text", {{"type", "email"}, {"class", "c"}}),
      "<input aria-describedby=\"basic-n\" class=\"c\" id=\"n\" name=\"n\" "
      "type=\"email\" value=\"v\" />");
  has(BsInput("n", "N", "a\"<b"), "type=\"text\" value=\"a&#34;&lt;b\"");
  // An empty value is still written out as an attribute.
  has(BsPassword("n", "N", ""), "type=\"password\" value=\"\"");
}

// Covers the two layers of escaping apart: the table checks the JavaScript layer alone, the last
// check adds the HTML layer on top.
TEST(InputsTest, ConfirmTextsStayInsideTheirString) {
  struct {
    const char* warn;
    bool drop_quotes;
    // Read these through one more layer, C++'s own: four backslashes in the source are two in the
    // result, which a script reads as one.
    std::string want;
  } cases[] = {
      {"Сервер будет перезапущен", false, "Сервер будет перезапущен"},
      {"Сервер будет перезапущен", true, "Сервер будет перезапущен"},
      {"Удалить 'a' \"b\" c\\d\nx?", true, "Удалить a b c\\\\d\\nx?"},
      {"it's \"x\"\r\n", false, "it\\'s \\\"x\\\"\\r\\n"},
      {"a\u2028b\u2029c", false, "a\\u2028b\\u2029c"},
      {"\xE2\x80", false, "\xE2\x80"},
  };
  // The last row ends after two of the three bytes of a line separator. With a size of 2 the
  // lookahead test 0 + 2 < 2 fails, so the bytes are copied unchanged and nothing is read past the
  // end.
  for (const auto& c : cases) {
    EXPECT_EQ(JsStringContents(c.warn, c.drop_quotes), c.want) << c.warn;
  }
  // The apostrophe in the text first gets a backslash, then it and the two quotes around the
  // argument become HTML entities. The backslash surviving shows that this control escapes quotes
  // and doesn't drop them.
  EXPECT_EQ(ConfirmedSubmit("Удалить", "btn", "it's").Html(0),
            "<input class=\"btn\" onclick=\"return confirm(&#39;it\\&#39;s"
            "&#39;);\" type=\"submit\" value=\"Удалить\" />");
}

}  // namespace
}  // namespace vorn::tk
