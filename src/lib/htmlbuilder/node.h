// The node model shared by both element families: a node renders itself at
// an indentation, escaping every text and attribute value exactly once.
// Nodes of either family stand wherever a node is expected.
#pragma once

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::htmlbuilder {

// The indentation step of children.
inline constexpr std::size_t childrenTabSize = 4;

// Attributes by name; also the posted form fields. Written sorted by name.
using Params = std::map<std::string, std::string>;

class Node {
 public:
  virtual ~Node() = default;
  // Appends the markup at `indent` spaces to `out`. `raw_text` is set for
  // the children of "script" and "style", whose text is written as it is.
  virtual void Write(std::string& out, std::size_t indent,
                     bool raw_text) const = 0;
};

// A node of the tree, or absent (the default), which renders as nothing.
// Copies share the node; nodes never change once built.
class El {
 public:
  El() = default;
  El(std::nullptr_t) {}
  explicit El(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  // The markup at `indent` spaces.
  std::string Html(std::size_t indent) const;
  // The same, appended to `out`.
  void AppendHtml(std::string& out, std::size_t indent) const {
    Write(out, indent, false);
  }
  void Write(std::string& out, std::size_t indent, bool raw_text) const {
    if (node_) node_->Write(out, indent, raw_text);
  }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  std::shared_ptr<const Node> node_;
};

// Appends `text` with "&", "<", ">", '"' and "'" replaced by references.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

// A text node: escaped unless written as a script's or a style's text.
El TextNode(std::string text);

// The tag and attributes of an element as written, made once when the
// element is built, so that rendering only copies them.
class TagText {
 public:
  TagText(std::string_view tag, const Params& attrs);
  // "<tag attrs>".
  void AppendOpen(std::string& out) const;
  // The whole element without children: a void element self-closed, any
  // other one opened and closed at once.
  void AppendEmpty(std::string& out) const;
  // "</tag>".
  void AppendClose(std::string& out) const;
  // The children of "script" and "style" are raw text.
  bool raw_text() const { return raw_text_; }

 private:
  std::string open_;   // "<tag attrs>"
  std::string close_;  // "</tag>"
  bool void_;
  bool raw_text_;
};

// Writes one child of an element, followed by `nl`; an absent one is
// skipped. The element families differ only in what a child may be: a node,
// or (in the older family) a value of any kind.
inline void WriteChild(std::string& out, const El& child, std::size_t indent,
                       bool raw_text, const char* nl) {
  if (!child) return;
  child.Write(out, indent, raw_text);
  out += nl;
}
void WriteChild(std::string& out, const std::any& child, std::size_t indent,
                bool raw_text, const char* nl);

// An element with its children, of either family. Compact elements write
// their children on the element's own line.
template <typename Child>
class TagNode final : public Node {
 public:
  TagNode(std::string_view tag, const Params& attrs,
          std::vector<Child> children, bool compact)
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
    for (const Child& child : children_) {
      WriteChild(out, child, inner, raw, nl);
    }
    if (!compact_) out.append(indent, ' ');
    tag_.AppendClose(out);
  }

 private:
  TagText tag_;
  std::vector<Child> children_;
  bool compact_;
};

}  // namespace vorn::htmlbuilder
