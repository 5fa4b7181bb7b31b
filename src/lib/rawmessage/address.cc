/*
 * Parses address lists by recursive descent and, separately, rewrites loosely written lists into a
 * form that parses more readily. In the parser each method consumes its part from the front of one
 * shared view, s_, so the order of calls decides what the next one sees. An address is first tried
 * as a bare addr-spec, which restores s_ on failure, and then as a phrase followed by a group or
 * an angle address. The rewriting functions do not use the parser; they cut and trim the text
 * directly.
 */
#include "lib/rawmessage/address.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"

namespace vorn::rawmessage {
namespace {

// One character decoded from UTF-8: its code point and byte length; a
// length of 0 at the end of the text and a code point of -1 for a byte
// that does not start a valid sequence.
struct Rune {
  int32_t cp;
  size_t len;
};

// The bytes C3 A9 give cp 0x03, then 0x03 << 6 | 0x29 = 0xE9 with length 2. A bad or cut-off
// sequence reports length 1, so a caller that steps by the length still moves on.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  int32_t cp;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return {-1, 1};
  }
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return {-1, 1};
    cp = cp << 6 | (b & 0x3f);
  }
  return {cp, len};
}

bool IsBlank(int32_t r) { return r == ' ' || r == '\t'; }

// Printable US-ASCII or any non-ASCII character.
bool IsVisible(int32_t r) { return (r >= 0x21 && r <= 0x7e) || r >= 0x80; }

// dot admits '.', and permissive admits the specials that loosely written display names contain.
// '<', '>', '"' and ':' end an atom in either mode, because parseAddress relies on finding them
// after a phrase.
bool IsAtomChar(int32_t r, bool dot, bool permissive) {
  switch (r) {
    case '.':
      return dot;
    case '(':
    case ')':
    case '[':
    case ']':
    case ';':
    case '@':
    case '\\':
    case ',':
      return permissive;
    case '<':
    case '>':
    case '"':
    case ':':
      return false;
    default:
      return IsVisible(r);
  }
}

bool IsQuotedChar(int32_t r) { return IsVisible(r) && r != '\\' && r != '"'; }

// "=?" charset "?" encoding "?" text "?=".
bool IsEncodedWordForm(std::string_view word) {
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=")) {
    return false;
  }
  const std::string_view inner = word.substr(2, word.size() - 4);
  const size_t q1 = inner.find('?');
  if (q1 == 0 || q1 == std::string_view::npos) return false;
  const size_t q2 = inner.find('?', q1 + 1);
  // The encoding is exactly one letter. For "=?utf-8?q?Ann?=" inner is "utf-8?q?Ann", so q1 is 5,
  // q2 is 7 and the letter is at 6.
  if (q2 != q1 + 2) return false;
  const char enc = inner[q1 + 1];
  if (enc != 'b' && enc != 'B' && enc != 'q' && enc != 'Q') return false;
  return inner.find('?', q2 + 1) == std::string_view::npos;
}

commerr::Error Err(std::string text) { return commerr::New(std::move(text)); }

// The parser keeps the text still to be parsed and consumes it from the
// front.
class addrParser {
 public:
  explicit addrParser(std::string_view text) : s_(text) {}

  commerr::Result<std::vector<Address>> parseAddressList();

 private:
  commerr::Result<std::vector<Address>> parseAddress(bool groups);
  commerr::Result<std::vector<Address>> groupList();
  commerr::Result<std::string> addrSpec();
  commerr::Result<std::string> phrase();
  commerr::Result<std::string> quotedString();
  commerr::Result<std::string> atom(bool dot, bool permissive);
  commerr::Result<std::string> displayNameComment();
  std::optional<std::string> comment();

  bool empty() const { return s_.empty(); }
  char peek() const { return s_.front(); }
  bool consume(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  void skipBlanks() {
    while (!s_.empty() && IsBlank(s_.front())) s_.remove_prefix(1);
  }
  // Skips blanks and comments; false on a comment left open.
  bool skipCfws() {
    skipBlanks();
    while (consume('(')) {
      if (!comment()) return false;
      skipBlanks();
    }
    return true;
  }

  // A view, so the caller's text must outlive the parser; the results are copies.
  std::string_view s_;
};

const char kBadComment[] = "mail: misformatted parenthetical comment";

commerr::Result<std::vector<Address>> addrParser::parseAddressList() {
  std::vector<Address> list;
  for (;;) {
    skipBlanks();
    auto addrs = parseAddress(true);
    if (!addrs) return commerr::Fail(addrs.error());
    list.insert(list.end(), addrs->begin(), addrs->end());
    if (!skipCfws()) return commerr::Fail(Err(kBadComment));
    if (empty()) return list;
    if (!consume(',')) return commerr::Fail(Err("mail: expected comma"));
  }
}

commerr::Result<std::vector<Address>> addrParser::parseAddress(bool groups) {
  skipBlanks();
  if (empty()) return commerr::Fail(Err("mail: no address"));

  // A failed try leaves s_ where it was, so the phrase below starts again at the same character.
  // Its error is dropped, since the text may still be a name before '<' or ':'.
  if (auto spec = addrSpec()) {
    std::string name;
    skipBlanks();
    if (!empty() && peek() == '(') {
      auto comment_name = displayNameComment();
      if (!comment_name) return commerr::Fail(comment_name.error());
      name = std::move(*comment_name);
    }
    return std::vector<Address>{{std::move(name), std::move(*spec)}};
  }

  std::string name;
  if (peek() != '<') {
    auto words = phrase();
    if (!words) return commerr::Fail(words.error());
    name = std::move(*words);
  }
  skipBlanks();
  // Members are parsed with groups off, so groups cannot nest.
  if (groups && consume(':')) return groupList();
  if (!consume('<')) {
    // Only picks the message: "ann" could be an address lacking its '@', while "ann lee" contains
    // a blank, which no atom has, and gets "mail: no angle-addr".
    bool atoms_only = true;
    for (std::string_view rest = name; !rest.empty();) {
      const Rune r = DecodeRune(rest);
      atoms_only = atoms_only && IsAtomChar(r.cp, true, false);
      rest.remove_prefix(r.len);
    }
    return commerr::Fail(Err(atoms_only ? "mail: missing '@' or angle-addr"
                                        : "mail: no angle-addr"));
  }
  auto spec = addrSpec();
  if (!spec) return commerr::Fail(spec.error());
  // No blanks are skipped here, so '>' must follow the domain directly.
  if (!consume('>')) return commerr::Fail(Err("mail: unclosed angle-addr"));
  return std::vector<Address>{{std::move(name), std::move(*spec)}};
}

// Starts after the ':' has been consumed. "Team:;" is a valid group without members, so a
// successful parse can yield an empty list.
commerr::Result<std::vector<Address>> addrParser::groupList() {
  std::vector<Address> members;
  skipBlanks();
  if (consume(';')) {
    if (!skipCfws()) return commerr::Fail(Err(kBadComment));
    return members;
  }
  for (;;) {
    skipBlanks();
    auto addrs = parseAddress(false);
    if (!addrs) return commerr::Fail(addrs.error());
    members.insert(members.end(), addrs->begin(), addrs->end());
    if (!skipCfws()) return commerr::Fail(Err(kBadComment));
    if (consume(';')) {
      if (!skipCfws()) return commerr::Fail(Err(kBadComment));
      return members;
    }
    if (!consume(',')) return commerr::Fail(Err("mail: expected comma"));
  }
}

commerr::Result<std::string> addrParser::addrSpec() {
  // Every failure goes through fail, which puts s_ back; parseAddress depends on this for its
  // second try.
  const std::string_view start = s_;
  const auto fail = [&](commerr::Error err) {
    s_ = start;
    return commerr::Fail(std::move(err));
  };
  skipBlanks();
  if (empty()) return fail(Err("mail: no addr-spec"));

  std::string local;
  if (peek() == '"') {
    // The quotes and escapes are gone from the result, so the local part of "a b"@x.org is stored
    // as a b.
    auto quoted = quotedString();
    if (!quoted) return fail(quoted.error());
    if (quoted->empty()) {
      return fail(Err("mail: empty quoted string in addr-spec"));
    }
    local = std::move(*quoted);
  } else {
    auto dot_atom = atom(true, false);
    if (!dot_atom) return fail(dot_atom.error());
    local = std::move(*dot_atom);
  }
  if (!consume('@')) return fail(Err("mail: missing @ in addr-spec"));
  skipBlanks();
  if (empty()) return fail(Err("mail: no domain in addr-spec"));
  // The strict atom stops at '[', which is how a domain literal comes to be refused.
  auto domain = atom(true, false);
  if (!domain) return fail(domain.error());
  return local + "@" + *domain;
}

// Reads words until something is not one, such as '<' or ':'. That stop is normal once a word has
// been read, and its error is then ignored.
commerr::Result<std::string> addrParser::phrase() {
  std::string out;
  bool any = false;
  bool last_encoded = false;
  commerr::Error failure;
  for (;;) {
    skipBlanks();
    if (empty()) break;
    commerr::Result<std::string> word;
    // A quoted word never counts as encoded, whatever it looks like, so it keeps its blank.
    bool encoded = false;
    if (peek() == '"') {
      word = quotedString();
    } else {
      word = atom(true, true);
      encoded = word && IsEncodedWordForm(*word);
    }
    if (!word) {
      failure = word.error();
      break;
    }
    // Adjacent encoded words stay encoded but lose the blank between them.
    if (any && !(last_encoded && encoded)) out += ' ';
    out += *word;
    any = true;
    last_encoded = encoded;
  }
  // The caller makes sure that text is left, so coming here without a word means the first one
  // failed and failure is set.
  if (!any) {
    return commerr::Fail(
        Err(fmt::format("mail: missing word in phrase: {}", failure.Text())));
  }
  return out;
}

// Expects s_ to start with a double quote. Works by index and consumes s_ only after the closing
// quote, so an error message can show the text from the opening quote on.
commerr::Result<std::string> addrParser::quotedString() {
  std::string out;
  bool escaped = false;
  size_t i = 1;  // after the opening double quote
  for (;;) {
    const Rune r = DecodeRune(s_.substr(i));
    if (r.len == 0) return commerr::Fail(Err("mail: unclosed quoted-string"));
    if (r.cp < 0) {
      return commerr::Fail(Err(fmt::format(
          "mail: invalid utf-8 in quoted-string: {:?}", std::string(s_))));
    }
    // After a backslash, a quote or another backslash counts as content. In "a\"b" the quote at
    // index 3 is taken, the one at index 5 closes, and 6 bytes are consumed.
    const bool taken = escaped ? IsVisible(r.cp) || IsBlank(r.cp)
                               : IsQuotedChar(r.cp) || IsBlank(r.cp);
    if (taken) {
      out.append(s_.substr(i, r.len));
      escaped = false;
    } else if (r.cp == '"') {
      break;
    } else if (r.cp == '\\') {
      escaped = true;
    } else {
      // Only control characters get here, since non-ASCII ones are visible, so the cast to char
      // loses nothing.
      return commerr::Fail(
          Err(fmt::format("mail: bad character in quoted-string: {:?}",
                          static_cast<char>(r.cp))));
    }
    i += r.len;
  }
  s_.remove_prefix(i + 1);
  return out;
}

// Takes the longest run of allowed characters and consumes it only on success. An empty run is an
// error, which is also what ends a phrase.
commerr::Result<std::string> addrParser::atom(bool dot, bool permissive) {
  size_t i = 0;
  for (;;) {
    const Rune r = DecodeRune(s_.substr(i));
    if (r.len == 0) break;
    if (r.cp < 0) {
      return commerr::Fail(Err(fmt::format(
          "mail: invalid utf-8 in address: {:?}", std::string(s_))));
    }
    if (!IsAtomChar(r.cp, dot, permissive)) break;
    i += r.len;
  }
  if (i == 0) return commerr::Fail(Err("mail: invalid string"));
  const std::string_view word = s_.substr(0, i);
  // Dots must separate non-empty parts in an address, so "a..b" fails; names such as "J. Smith"
  // are exempt.
  if (!permissive) {
    if (word.starts_with('.')) {
      return commerr::Fail(Err("mail: leading dot in atom"));
    }
    if (word.find("..") != std::string_view::npos) {
      return commerr::Fail(Err("mail: double dot in atom"));
    }
    if (word.ends_with('.')) {
      return commerr::Fail(Err("mail: trailing dot in atom"));
    }
  }
  s_.remove_prefix(i);
  return std::string(word);
}

// A comment of blanks alone gives an empty name, not an error.
commerr::Result<std::string> addrParser::displayNameComment() {
  consume('(');
  auto text = comment();
  if (!text) return commerr::Fail(Err(kBadComment));
  // The pieces between blanks, joined with one blank.
  std::string out;
  size_t i = 0;
  while (i < text->size()) {
    while (i < text->size() && IsBlank((*text)[i])) ++i;
    const size_t start = i;
    while (i < text->size() && !IsBlank((*text)[i])) ++i;
    // Only trailing blanks were left, so there is no further piece.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(*text, start, i - start);
  }
  return out;
}

// Starts after the opening parenthesis, hence depth 1. Inner pairs stay in the text: "a (b) c)"
// gives "a (b) c". Without a closing parenthesis the rest of s_ is used up and the result is
// nullopt.
std::optional<std::string> addrParser::comment() {
  std::string text;
  int depth = 1;
  while (!empty()) {
    char c = peek();
    s_.remove_prefix(1);
    if (c == '\\' && !empty()) {
      c = peek();  // escaped: taken as it is, not counted
      s_.remove_prefix(1);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return text;
    }
    text += c;
  }
  return std::nullopt;
}

// Trims any of `chars` from both ends.
std::string_view Trim(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  // Nothing but trimmed characters; past this check the search from the end must succeed.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

}  // namespace

commerr::Result<std::vector<Address>> ParseAddressList(std::string_view list) {
  return addrParser(list).parseAddressList();
}

std::string NormalizeAddress(std::string_view address) {
  if (address.find('<') == std::string_view::npos) return std::string(address);
  // '<' is not among the trimmed characters, so the search below still finds it.
  address = Trim(address, ", ");
  const size_t open = address.find('<');
  const std::string_view left = address.substr(0, open);
  std::string_view right = address.substr(open + 1);
  right = right.substr(0, right.find('<'));
  if (right.find('@') == std::string_view::npos) return "";

  std::string name(Trim(left, "\"'\\ "));
  // The name is put in double quotes again below, so a quote left inside would end it early.
  std::replace(name.begin(), name.end(), '"', ' ');
  const std::string angle = fmt::format("<{}>", Trim(right, "> "));
  return name.empty() ? angle : fmt::format("\"{}\" {}", name, angle);
}

std::string NormalizeAddressList(std::string_view list) {
  // Split at the commas outside double quotes.
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  for (char c : list) {
    if (c == ',' && !quoted) {
      // clear gives the moved-from string a known empty state before it is filled again.
      pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    if (c == '"') quoted = !quoted;
    piece += c;
  }
  // The last entry has no comma after it to push it.
  if (!piece.empty()) pieces.push_back(std::move(piece));

  for (std::string& p : pieces) p = NormalizeAddress(p);
  return fmt::format("{}",
                     fmt::join(helpers::StringSliceWoEmpty(pieces), ", "));
}

}  // namespace vorn::rawmessage
