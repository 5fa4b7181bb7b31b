// The page bar: which buttons, which one highlighted, where the ellipses go.
#include "panelkit/tk/paginator.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn::tk {
namespace {

// Repeats the class strings of the implementation, whose own constants are local to its source
// file; a change of style there must be made here too.
constexpr char kCurrent[] = "btn btn-secondary btn-lg btn-block";
constexpr char kOther[] = "btn btn-outline-secondary btn-lg btn-block";

// Each button as its page number, "*" marking the highlighted one.
elements::El Marked(int64_t page, const std::string& cls) {
  // Without this check an unexpected class would pass as an ordinary button without a star.
  EXPECT_TRUE(cls == kCurrent || cls == kOther) << cls;
  return elements::Text(std::to_string(page) + (cls == kCurrent ? "*" : ""));
}

// The bar's children in one line, the ellipsis as "..".
std::string Bar(int64_t total, int64_t current) {
  // Relies on the bar rendering each child on a line of its own.
  std::istringstream lines(Paginator(total, current, Marked).Html(0));
  std::string line, out;
  std::getline(lines, line);  // the bar's opening tag
  while (std::getline(lines, line)) {
    if (line.starts_with("</div>")) break;
    if (!out.empty()) out += ' ';
    out += line == "&nbsp;..&nbsp;" ? ".." : line;
  }
  return out;
}

// For 10 pages at page 9 the window starts at min(7, 6) = 6 and ends at min(11, 10) = 10. Page 100
// gives the same window with no star, because the highlight compares against the page as passed
// in. With a total of 0 the window is empty, so page 1 and an ellipsis remain.
TEST(PaginatorTest, Windows) {
  struct {
    int64_t total, current;
    std::string want;
  } cases[] = {
      {10, 1, "1* 2 3 4 5 .. 10"},
      {10, 5, "1 .. 3 4 5* 6 7 .. 10"},
      {10, 9, "1 .. 6 7 8 9* 10"},
      {10, 10, "1 .. 6 7 8 9 10*"},
      {3, 2, "1 2* 3"},
      {6, 3, "1 2 3* 4 5 .. 6"},
      {6, 4, "1 .. 2 3 4* 5 6"},
      {10, 100, "1 .. 6 7 8 9 10"},
      {10, 0, "1 2 3 4 5 .. 10"},
      {10, INT64_MAX, "1 .. 6 7 8 9 10"},
      {10, INT64_MIN, "1 2 3 4 5 .. 10"},
      {0, 1, "1 .."},
      {1, 1, "1*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bar(c.total, c.current), c.want) << c.total << "/" << c.current;
  }
}

// Real buttons in place of the markers. At page 7 of 7 the window starts at min(5, 3) = 3, so page
// 1 stands apart and nothing follows the last button.
TEST(PaginatorTest, Markup) {
  auto button = [](int64_t page, const std::string& cls) {
    return elements::TextButton({{"class", cls}}, std::to_string(page));
  };
  EXPECT_EQ(Paginator(7, 7, button).Html(0),
            "<div class=\"btn-group btn-lg btn-block px-0 d-flex "
            "justify-content-center\">\n"
            "    <button class=\"btn btn-outline-secondary btn-lg btn-block\">"
            "1</button>\n"
            "&nbsp;..&nbsp;\n"
            "    <button class=\"btn btn-outline-secondary btn-lg btn-block\">"
            "3</button>\n"
            "    <button class=\"btn btn-outline-secondary btn-lg btn-block\">"
            "4</button>\n"
            "    <button class=\"btn btn-outline-secondary btn-lg btn-block\">"
            "5</button>\n"
            "    <button class=\"btn btn-outline-secondary btn-lg btn-block\">"
            "6</button>\n"
            "    <button class=\"btn btn-secondary btn-lg btn-block\">"
            "7</button>\n"
            "</div>");
}

}  // namespace
}  // namespace vorn::tk
