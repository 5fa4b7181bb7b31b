#include "lib/htmlbuilder/htmlbuilder.h"

#include <memory>

namespace vorn::htmlbuilder {
namespace {

class TagNode final : public Node {
 public:
  TagNode(std::string_view tag, const Params& attrs, Children children,
          bool compact)
      : tag_(tag, attrs), children_(std::move(children)), compact_(compact) {}

  void Write(std::string& out, std::size_t indent, bool) const override {
    out.append(indent, ' ');
    if (children_.empty()) {
      tag_.AppendEmpty(out);
      return;
    }
    tag_.AppendOpen(out);
    const char* nl = compact_ ? "" : "\n";
    out += nl;
    std::size_t inner = compact_ ? 0 : indent + childrenTabSize;
    bool raw = tag_.raw_text();
    for (const auto& child : children_) Walk(out, child, inner, raw, nl);
    if (!compact_) out.append(indent, ' ');
    tag_.AppendClose(out);
  }

 private:
  static void Walk(std::string& out, const std::any& entry, std::size_t indent,
                   bool raw, const char* nl) {
    if (const auto* node = std::any_cast<El>(&entry)) {
      if (!*node) return;
      node->Write(out, indent, raw);
      out += nl;
    } else if (const auto* list = std::any_cast<Children>(&entry)) {
      for (const auto& nested : *list) Walk(out, nested, indent, raw, nl);
    } else if (const auto* nodes = std::any_cast<std::vector<El>>(&entry)) {
      for (const auto& node : *nodes) {
        if (!node) continue;
        node.Write(out, indent, raw);
        out += nl;
      }
    }
  }

  TagText tag_;
  Children children_;
  bool compact_;
};

El Make(std::string name, Params params, Children children, bool compact) {
  return El(std::make_shared<const TagNode>(std::move(name), std::move(params),
                                            std::move(children), compact));
}

}  // namespace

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
