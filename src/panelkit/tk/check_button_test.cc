// The check button's script posts the action it is given, kept inside its
// string whatever the name holds; the row puts it under an empty label.
// The plugins' tests hold the whole markup of their rows.
#include "panelkit/tk/check_button.h"

#include <gtest/gtest.h>

namespace vorn::tk {
namespace {

TEST(CheckButtonTest, ScriptPostsTheGivenAction) {
  struct {
    std::string action, title, want_value, want_title;
  } cases[] = {
      {"mailstor_check", "Check", "a.value = &#39;mailstor_check&#39;;",
       ">Check</button>"},
      {"a'b\\c", "<t>", "a.value = &#39;a\\&#39;b\\\\c&#39;;",
       ">&lt;t&gt;</button>"},
  };
  for (const auto& c : cases) {
    std::string html = CheckButton(c.action, c.title).Html(0);
    EXPECT_NE(html.find(c.want_value), std::string::npos) << html;
    EXPECT_NE(html.find(c.want_title), std::string::npos) << html;
    EXPECT_EQ(CheckRow(c.action, c.title).Html(0),
              "<tr>\n    <td>\n\n    </td>\n    <td>\n        " + html +
                  "\n    </td>\n</tr>");
  }
}

}  // namespace
}  // namespace vorn::tk
