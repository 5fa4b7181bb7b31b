// The node model shared by both element families: a node renders itself at
// an indentation, escaping every text and attribute value exactly once.
// Nodes of either family stand wherever a node is expected.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::htmlbuilder {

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

}  // namespace vorn::htmlbuilder
