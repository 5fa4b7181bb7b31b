// The check button as the browser gets it: the whole row, and an action
// name kept inside its script's string.
#include "panelkit/tk/check_button.h"

#include <gtest/gtest.h>

namespace vorn::tk {
namespace {

TEST(CheckButtonTest, RowPostsTheFormWithTheCheckAction) {
  EXPECT_EQ(
      CheckRow("userdb_check", "Проверить доступность").Html(0),
      "<tr>\n"
      "    <td>\n\n    </td>\n"
      "    <td>\n"
      "        <button class=\"btn btn-outline-success btn-block\" "
      "onclick=\"(function(){var f = document.getElementById(&#39;form&#39;); "
      "f.querySelectorAll(&#39;[name=action]&#39;).forEach(function(el){"
      "el.remove()}); var a = document.createElement(&#39;input&#39;); "
      "a.type = &#39;hidden&#39;; a.name = &#39;action&#39;; "
      "a.value = &#39;userdb_check&#39;; f.appendChild(a); f.submit();}()); "
      "return false;\">Проверить доступность</button>\n"
      "    </td>\n"
      "</tr>");
}

TEST(CheckButtonTest, ActionStaysInsideItsString) {
  std::string html = CheckButton("a'b\\c", "<t>").Html(0);
  EXPECT_NE(html.find("a.value = &#39;a\\&#39;b\\\\c&#39;;"), std::string::npos)
      << html;
  EXPECT_NE(html.find(">&lt;t&gt;</button>"), std::string::npos) << html;
}

}  // namespace
}  // namespace vorn::tk
