// The console's element tree: pages build it from these constructors and
// render it once with El::Html(0). Text and attribute values are escaped
// by the tree; markup nodes hold only markup written into the program.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/htmlbuilder/node.h"

namespace vorn::elements {

using htmlbuilder::El;
using htmlbuilder::Params;

// Markup the program itself writes: a string literal, or a literal pattern
// filled with escaped texts (Markupf). Nothing else converts to it, so no
// data reaches a page unescaped.
class SafeMarkup {
 public:
  template <std::size_t N>
  SafeMarkup(const char (&literal)[N]) : text_(literal, N - 1) {}
  const std::string& text() const { return text_; }

 private:
  struct Filled {};
  SafeMarkup(Filled, std::string text) : text_(std::move(text)) {}
  template <class... Args>
  friend SafeMarkup Markupf(
      fmt::format_string<std::conditional_t<true, std::string, Args>...>,
      const Args&...);

  std::string text_;
};

// Fills `pattern` (e.g. "<b>{}</b> <sub>({})</sub>") with the texts, each
// HTML-escaped.
template <class... Args>
SafeMarkup Markupf(
    fmt::format_string<std::conditional_t<true, std::string, Args>...> pattern,
    const Args&... texts) {
  return SafeMarkup(SafeMarkup::Filled{},
                    fmt::format(pattern, htmlbuilder::Escape(texts)...));
}

El Tag(std::string name, Params params, std::vector<El> children);
El CompactTag(std::string name, Params params, std::vector<El> children);
El Text(std::string text);
// Written unchanged.
El Markup(SafeMarkup markup);
// Members written one after another at the indentation + 4.
El Group(std::vector<El> members);

El Html(Params params, std::vector<El> children);
El Head(std::vector<El> children);
El Title(std::string text);
El Meta(Params params);
El Link(Params params);
// "<script ...></script>": an empty text keeps the closing tag.
El ScriptRemote(Params params);
El Body(std::vector<El> children);
El Div(Params params, std::vector<El> children);
El DivLine(Params params, std::vector<El> children);
El Span(Params params, std::vector<El> children);
El SpanLine(Params params, std::vector<El> children);
El P(Params params, std::vector<El> children);
El Ul(Params params, std::vector<El> children);
El Li(Params params, std::vector<El> children);
El Form(Params params, std::vector<El> children);
El Select(Params params, std::vector<El> children);
El Input(Params params);
El Img(Params params);
El TextArea(Params params, std::string text);
El TextButton(Params params, std::string text);
El Table(Params params, std::vector<El> children);
El Thead(std::vector<El> children);
El Tbody(std::vector<El> children);
El Tr(std::vector<El> children);
El Th(Params params, std::vector<El> children);
El Td(std::vector<El> children);
El Option(std::string label, std::string value, bool selected);

}  // namespace vorn::elements
