#include "panelkit/tk/paginator.h"

#include <algorithm>

namespace vorn::tk {
namespace {

constexpr char kCurrent[] = "btn btn-secondary btn-lg btn-block";
constexpr char kOther[] = "btn btn-outline-secondary btn-lg btn-block";

bool intSliceContains(const std::vector<int64_t>& pages, int64_t page) {
  return std::find(pages.begin(), pages.end(), page) != pages.end();
}

}  // namespace

std::vector<int64_t> pageSelector(int64_t total, int64_t current) {
  // Any page before the first, or after the last, gives the window that
  // 0 or total + 1 gives; clamped, the sums below cannot overflow for a
  // posted page number near the limits.
  total = std::clamp<int64_t>(total, 0, INT64_MAX - 3);
  current = std::clamp<int64_t>(current, 0, total + 1);
  int64_t first = std::max<int64_t>(std::min(current - 2, total - 4), 1);
  int64_t last = std::min<int64_t>(std::max<int64_t>(current + 2, 5), total);
  std::vector<int64_t> pages;
  for (int64_t p = first; p <= last; ++p) pages.push_back(p);
  return pages;
}

elements::El Paginator(int64_t total, int64_t current,
                       const PageItemMaker& maker) {
  std::vector<int64_t> window = pageSelector(total, current);
  std::vector<elements::El> children;
  if (!intSliceContains(window, 1)) {
    children.push_back(maker(1, kOther));
    children.push_back(elements::Markup("&nbsp;..&nbsp;"));
  }
  for (int64_t page : window) {
    children.push_back(maker(page, page == current ? kCurrent : kOther));
  }
  if (total >= 1 && !intSliceContains(window, total)) {
    children.push_back(elements::Markup("&nbsp;..&nbsp;"));
    children.push_back(maker(total, kOther));
  }
  return elements::Div(
      {{"class",
        "btn-group btn-lg btn-block px-0 d-flex justify-content-center"}},
      std::move(children));
}

}  // namespace vorn::tk
