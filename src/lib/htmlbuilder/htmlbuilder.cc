/*
 * Builds element nodes and writes children whose type is known only at run time. The tag helpers
 * all pass through Make, which wraps an immutable, shared TagNode in an El and sets its compact
 * flag. WriteChild unpacks whatever a std::any child holds.
 */
#include "lib/htmlbuilder/htmlbuilder.h"

#include <memory>

namespace vorn::htmlbuilder {
namespace {

El Make(std::string name, Params params, Children children, bool compact) {
  return El(std::make_shared<const TagNode<std::any>>(
      std::move(name), std::move(params), std::move(children), compact));
}

}  // namespace

void WriteChild(std::string& out, const std::any& child, std::size_t indent,
                bool raw_text, const char* nl) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the types
  // are tried in turn; a child of any other type writes nothing.
  if (const auto* node = std::any_cast<El>(&child)) {
    WriteChild(out, *node, indent, raw_text, nl);
  } else if (const auto* list = std::any_cast<Children>(&child)) {
    // Nested lists are flattened: their items keep the indent of the list itself, at whatever
    // depth.
    for (const auto& nested : *list) {
      WriteChild(out, nested, indent, raw_text, nl);
    }
  } else if (const auto* nodes = std::any_cast<std::vector<El>>(&child)) {
    for (const auto& node : *nodes) {
      WriteChild(out, node, indent, raw_text, nl);
    }
  }
}

El Text(std::string text) { return TextNode(std::move(text)); }

El Tag(std::string name, Params params, Children children) {
  return Make(std::move(name), std::move(params), std::move(children), false);
}

El CompactTag(std::string name, Params params, Children children) {
  return Make(std::move(name), std::move(params), std::move(children), true);
}

El Html(Params params, Children children) {
  return Tag("html", std::move(params), std::move(children));
}

El Div(Params params, Children children) {
  return Tag("div", std::move(params), std::move(children));
}

El SpanLine(Params params, Children children) {
  return CompactTag("span", std::move(params), std::move(children));
}

El Input(Params params) { return Tag("input", std::move(params), {}); }

}  // namespace vorn::htmlbuilder
