/*
 * Turns text and tags into markup. Text nodes find out once, when built, whether they need
 * escaping, and TagText prepares its opening and closing strings in its constructor, so rendering
 * mostly appends finished strings. Attribute values are escaped while the opening string is made,
 * text while it is written.
 */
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

// Built at compile time and indexed by byte value, so that scanning text costs one lookup per
// byte.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("&<>\"'")) table[c] = true;
  return table;
}();

// Must cover the same five characters as kSpecial: one marked there but missing here would yield
// an empty reference and vanish from the output.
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

bool NeedsEscaping(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xD0 would otherwise be a
    // negative index.
    if (kSpecial[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

class Text final : public Node {
 public:
  // The scan reads the member, since the parameter has been moved from by then; text_ must
  // therefore stay declared before escape_.
  explicit Text(std::string text)
      : text_(std::move(text)), escape_(NeedsEscaping(text_)) {}
  void Write(std::string& out, std::size_t, bool raw_text) const override {
    if (raw_text || !escape_) {
      out += text_;
    } else {
      AppendEscaped(out, text_);
    }
  }

 private:
  std::string text_;
  bool escape_;  // whether the text holds a character to replace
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

// Copies unchanged stretches whole. For "a<b" the loop stops at index 1, appends "a" and "&lt;"
// and sets run to 2; the append after the loop adds "b".
void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kSpecial[static_cast<unsigned char>(text[i])]) continue;
    std::string_view ref = Reference(text[i]);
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

// The tag is compared as given, so only lower-case names count as void or raw text.
TagText::TagText(std::string_view tag, const Params& attrs)
    : void_(IsVoid(tag)), raw_text_(tag == "script" || tag == "style") {
  AppendTagStart(open_, tag, attrs);
  open_ += '>';
  // The three extra bytes are "</" and ">".
  close_.reserve(tag.size() + 3);
  close_ += "</";
  close_ += tag;
  close_ += '>';
}

void TagText::AppendOpen(std::string& out) const { out += open_; }

void TagText::AppendEmpty(std::string& out) const {
  if (void_) {
    // Leaves out the final ">" so that "<br>" becomes "<br />".
    out.append(open_, 0, open_.size() - 1);
    out += " />";
    return;
  }
  out += open_;
  out += close_;
}

void TagText::AppendClose(std::string& out) const { out += close_; }

}  // namespace vorn::htmlbuilder
