// The markup of a console page as a test reads it.
#pragma once

#include <regex>
#include <string>

#include "panelkit/tk/result.h"

namespace vorn::testing {

// The page's content and then its buttons, without the line breaks and
// indentation that the element tree writes around tags.
inline std::string PageHtml(const tk::Result& page) {
  std::string html = page.Block.Html(0);
  for (const auto& control : page.Controls) html += control.Html(0);
  static const std::regex kAfterTag(R"(>\s+)"), kBeforeTag(R"(\s+<)");
  return std::regex_replace(std::regex_replace(html, kAfterTag, ">"),
                            kBeforeTag, "<");
}

}  // namespace vorn::testing
