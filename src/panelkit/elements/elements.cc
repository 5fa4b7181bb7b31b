/*
 * Builds the page tree: constructors wrap their arguments in a node and hand it back as an El, and
 * no HTML is produced until the finished tree is rendered. The element helpers go through Tag or
 * CompactTag, which differ in the one layout flag they pass to MakeTag. Text is escaped by the
 * tree, Markup is written through unchanged, and Group puts several siblings where one El is
 * expected.
 */
#include "panelkit/elements/elements.h"

#include <memory>

namespace vorn::elements {
namespace {

using htmlbuilder::Node;

// A node without a tag of its own, so a function can return several siblings as one El. An empty
// group writes nothing, yet its parent still counts it as a child: a div holding just an empty
// group keeps the open, multi-line form.
class GroupNode final : public Node {
 public:
  explicit GroupNode(std::vector<El> members) : members_(std::move(members)) {}
  void Write(std::string& out, std::size_t indent,
             bool raw_text) const override {
    // Members get one step more than the indentation passed in and no separator between them: at
    // 4, two paragraphs both start with 8 spaces, the second right after the first one's closing
    // tag.
    for (const El& member : members_)
      member.Write(out, indent + htmlbuilder::childrenTabSize, raw_text);
  }

 private:
  std::vector<El> members_;
};

// Ignores both the indentation and the raw-text flag, since its text must reach the page
// unchanged. Any escaping has to happen before construction, as Markupf does for its arguments.
class MarkupNode final : public Node {
 public:
  explicit MarkupNode(std::string text) : text_(std::move(text)) {}
  void Write(std::string& out, std::size_t, bool) const override {
    out += text_;
  }

 private:
  std::string text_;
};

El MakeTag(std::string name, Params params, std::vector<El> children,
           bool compact) {
  // The node is const, so an element cannot change once built and may appear in several places of
  // a tree.
  return El(std::make_shared<const htmlbuilder::TagNode<El>>(
      std::move(name), std::move(params), std::move(children), compact));
}

}  // namespace

El Tag(std::string name, Params params, std::vector<El> children) {
  return MakeTag(std::move(name), std::move(params), std::move(children),
                 false);
}

El CompactTag(std::string name, Params params, std::vector<El> children) {
  return MakeTag(std::move(name), std::move(params), std::move(children), true);
}

El Text(std::string text) { return htmlbuilder::TextNode(std::move(text)); }

El Markup(SafeMarkup markup) {
  return El(std::make_shared<const MarkupNode>(markup.text()));
}

El Group(std::vector<El> members) {
  return El(std::make_shared<const GroupNode>(std::move(members)));
}

El Html(Params params, std::vector<El> children) {
  return Tag("html", std::move(params), std::move(children));
}
El Head(std::vector<El> children) {
  return Tag("head", {}, std::move(children));
}
El Title(std::string text) {
  return CompactTag("title", {}, {Text(std::move(text))});
}
El Meta(Params params) { return Tag("meta", std::move(params), {}); }
El Link(Params params) { return Tag("link", std::move(params), {}); }
El ScriptRemote(Params params) {
  return CompactTag("script", std::move(params), {Text("")});
}
El Body(std::vector<El> children) {
  return Tag("body", {}, std::move(children));
}
El Div(Params params, std::vector<El> children) {
  return Tag("div", std::move(params), std::move(children));
}
// Adds no line breaks around its children, and they are rendered without indentation even when the
// line itself is indented.
El DivLine(Params params, std::vector<El> children) {
  return CompactTag("div", std::move(params), std::move(children));
}
El Span(Params params, std::vector<El> children) {
  return Tag("span", std::move(params), std::move(children));
}
El SpanLine(Params params, std::vector<El> children) {
  return CompactTag("span", std::move(params), std::move(children));
}
El P(Params params, std::vector<El> children) {
  return Tag("p", std::move(params), std::move(children));
}
El Ul(Params params, std::vector<El> children) {
  return Tag("ul", std::move(params), std::move(children));
}
El Li(Params params, std::vector<El> children) {
  return Tag("li", std::move(params), std::move(children));
}
El Form(Params params, std::vector<El> children) {
  return Tag("form", std::move(params), std::move(children));
}
El Select(Params params, std::vector<El> children) {
  return Tag("select", std::move(params), std::move(children));
}
El Input(Params params) { return Tag("input", std::move(params), {}); }
El Img(Params params) { return Tag("img", std::move(params), {}); }
// Compact for the sake of the value: in the open layout the line break and spaces before the
// closing tag would become part of what the form posts.
El TextArea(Params params, std::string text) {
  return CompactTag("textarea", std::move(params), {Text(std::move(text))});
}
El TextButton(Params params, std::string text) {
  return CompactTag("button", std::move(params), {Text(std::move(text))});
}
El Table(Params params, std::vector<El> children) {
  return Tag("table", std::move(params), std::move(children));
}
El Thead(std::vector<El> children) {
  return Tag("thead", {}, std::move(children));
}
El Tbody(std::vector<El> children) {
  return Tag("tbody", {}, std::move(children));
}
El Tr(std::vector<El> children) { return Tag("tr", {}, std::move(children)); }
El Th(Params params, std::vector<El> children) {
  return Tag("th", std::move(params), std::move(children));
}
El Td(std::vector<El> children) { return Tag("td", {}, std::move(children)); }
El Option(std::string label, std::string value, bool selected) {
  Params attrs = {{"value", std::move(value)}};
  // HTML selects an option by the mere presence of this attribute, whatever its value, so it must
  // be left out entirely when not selected.
  if (selected) attrs["selected"] = "selected";
  return CompactTag("option", std::move(attrs), {Text(std::move(label))});
}

}  // namespace vorn::elements
