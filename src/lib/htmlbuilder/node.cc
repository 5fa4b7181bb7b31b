#include "lib/htmlbuilder/node.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vorn::htmlbuilder {
namespace {

// The elements that have no content and no end tag in HTML.
constexpr std::array<std::string_view, 13> kVoidElements = {
    "area",  "base", "br",   "col",    "embed", "hr", "img",
    "input", "link", "meta", "source", "track", "wbr"};

bool IsVoid(std::string_view tag) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), tag) !=
         kVoidElements.end();
}

std::string_view Reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

class Text final : public Node {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  void Write(std::string& out, std::size_t, bool raw_text) const override {
    if (raw_text) {
      out += text_;
    } else {
      AppendEscaped(out, text_);
    }
  }

 private:
  std::string text_;
};

// "<tag attrs", without the closing bracket.
void AppendTagStart(std::string& out, std::string_view tag,
                    const Params& attrs) {
  out += '<';
  out += tag;
  for (const auto& [name, value] : attrs) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value);
    out += '"';
  }
}

}  // namespace

std::string El::Html(std::size_t indent) const {
  std::string out;
  AppendHtml(out, indent);
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view ref = Reference(text[i]);
    if (ref.empty()) continue;
    out.append(text.data() + run, i - run);
    out += ref;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

El TextNode(std::string text) {
  return El(std::make_shared<const Text>(std::move(text)));
}

void AppendOpenTag(std::string& out, std::string_view tag,
                   const Params& attrs) {
  AppendTagStart(out, tag, attrs);
  out += '>';
}

void AppendEmptyElement(std::string& out, std::string_view tag,
                        const Params& attrs) {
  AppendTagStart(out, tag, attrs);
  if (IsVoid(tag)) {
    out += " />";
    return;
  }
  out += '>';
  AppendCloseTag(out, tag);
}

void AppendCloseTag(std::string& out, std::string_view tag) {
  out += "</";
  out += tag;
  out += '>';
}

bool HoldsRawText(std::string_view tag) {
  return tag == "script" || tag == "style";
}

}  // namespace vorn::htmlbuilder
