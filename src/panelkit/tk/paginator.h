// The bar of page buttons under a long list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panelkit/elements/elements.h"

namespace vorn::tk {

// Makes the button of one page with the given class.
using PageItemMaker =
    std::function<elements::El(int64_t page, const std::string& cls)>;

// Up to five pages around `current`, pushed against the first or the last
// page where there is no room; empty when `total` is below 1.
std::vector<int64_t> pageSelector(int64_t total, int64_t current);

// The window's buttons (the current page highlighted), with the first and
// the last page and an ellipsis beside the window when they lie outside it.
elements::El Paginator(int64_t total, int64_t current,
                       const PageItemMaker& maker);

}  // namespace vorn::tk
