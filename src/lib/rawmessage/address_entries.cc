#include "lib/rawmessage/address_entries.h"

namespace vorn::rawmessage {
namespace {

struct token {
  enum class Kind { kWord, kQuoted, kComment, kSpecial };
  Kind kind;
  std::string text;  // a special's one character; contents of the others
};

bool isSpecial(char c) {
  return c == '<' || c == '>' || c == '@' || c == ',' || c == ';' || c == ':';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The contents of the quoted string or comment that opens at `i`, escapes
// undone; `i` ends past it (or at the end of an unclosed one).
std::string enclosed(std::string_view s, size_t& i, char open, char close) {
  std::string out;
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out += s[++i];
      continue;
    }
    if (c == open && (open != close || depth == 0)) {
      if (depth++ > 0) out += c;
      continue;
    }
    if (c == close && --depth == 0) {
      ++i;
      return out;
    }
    out += c;
  }
  return out;
}

std::vector<token> tokens(std::string_view s) {
  std::vector<token> out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (isBlank(c)) {
      ++i;
    } else if (c == '"') {
      out.push_back({token::Kind::kQuoted, enclosed(s, i, '"', '"')});
    } else if (c == '(') {
      out.push_back({token::Kind::kComment, enclosed(s, i, '(', ')')});
    } else if (isSpecial(c)) {
      out.push_back({token::Kind::kSpecial, std::string(1, c)});
      ++i;
    } else {
      // An atom, dots and a domain literal's brackets included.
      size_t end = i;
      while (end < s.size() && !isBlank(s[end]) && !isSpecial(s[end]) &&
             s[end] != '"' && s[end] != '(') {
        ++end;
      }
      if (end == i) ++end;  // a stray ")" stands alone
      out.push_back({token::Kind::kWord, std::string(s.substr(i, end - i))});
      i = end;
    }
  }
  return out;
}

class parser {
 public:
  explicit parser(std::vector<token> t) : t_(std::move(t)) {}

  std::vector<AddressEntry> list() {
    while (i_ < t_.size()) {
      if (special(",") || special(";") || special(">")) {
        ++i_;
        continue;
      }
      address(true);
    }
    return std::move(out_);
  }

 private:
  bool special(std::string_view c) const {
    return i_ < t_.size() && t_[i_].kind == token::Kind::kSpecial &&
           t_[i_].text == c;
  }
  bool atSpecial() const {
    return i_ < t_.size() && t_[i_].kind == token::Kind::kSpecial;
  }

  // Words and quoted strings up to the next special, comments skipped:
  // joined with blanks (a phrase) or without (a local part).
  std::string words(bool blanks, std::string* comment = nullptr) {
    std::string text;
    for (; i_ < t_.size() && !atSpecial(); ++i_) {
      if (t_[i_].kind == token::Kind::kComment) {
        if (comment != nullptr && comment->empty()) *comment = t_[i_].text;
        continue;
      }
      if (blanks && !text.empty()) text += ' ';
      text += t_[i_].text;
    }
    return text;
  }

  void address(bool groups) {
    const size_t start = i_;
    std::string phrase = words(true);
    if (groups && special(":")) {
      ++i_;
      out_.push_back({AddressEntry::Kind::kGroupStart, phrase, "", "", ""});
      while (i_ < t_.size() && !special(";")) {
        if (special(",") || special(":")) {
          ++i_;
          continue;
        }
        address(false);
      }
      if (special(";")) ++i_;
      out_.push_back({AddressEntry::Kind::kGroupEnd, "", "", "", ""});
      return;
    }
    if (special("<")) {
      ++i_;
      angle(phrase);
      return;
    }
    if (special("@")) {
      // A bare addr-spec: its words again, without blanks, are the local
      // part; a comment after the domain names it.
      std::string local;
      for (size_t k = start; k < i_; ++k) {
        if (t_[k].kind != token::Kind::kComment) local += t_[k].text;
      }
      ++i_;
      std::string comment;
      std::string domain = words(false, &comment);
      add(comment, "", local, domain);
      return;
    }
    // Nothing that reads as an address: up to the next member.
    while (i_ < t_.size() && !special(",") && !special(";")) ++i_;
  }

  // After "<": an optional route, the addr-spec, ">".
  void angle(const std::string& name) {
    std::string route;
    if (special("@")) {
      // "@a,@b:" before the address proper.
      size_t mark = i_;
      while (i_ < t_.size() && !special(":") && !special(">")) ++i_;
      if (special(":")) {
        for (size_t k = mark; k < i_; ++k) {
          if (t_[k].kind != token::Kind::kComment) route += t_[k].text;
        }
        ++i_;
      } else {
        i_ = mark;
      }
    }
    std::string local = words(false);
    std::string domain;
    if (special("@")) {
      ++i_;
      domain = words(false);
    }
    while (i_ < t_.size() && !special(">") && !special(",") && !special(";"))
      ++i_;
    if (special(">")) ++i_;
    add(name, route, local, domain);
  }

  void add(const std::string& name, const std::string& route,
           const std::string& local, const std::string& domain) {
    if (local.empty() || domain.empty()) return;
    out_.push_back({AddressEntry::Kind::kMailbox, name, route, local, domain});
  }

  std::vector<token> t_;
  size_t i_ = 0;
  std::vector<AddressEntry> out_;
};

}  // namespace

std::vector<AddressEntry> ParseAddressEntries(std::string_view value) {
  return parser(tokens(value)).list();
}

}  // namespace vorn::rawmessage
