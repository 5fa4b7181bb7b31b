// The SEARCH criteria text read into a tree of AND, OR and NOT operators
// over keys and number sets.
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/utf8.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"
#include "plugin_mailstorage_maildir/mbox/search_keys.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Reported here when the structure is broken: an operand is missing, a "(" or a quote stays open,
// or the nesting is too deep. An unknown word is no error; it makes its list match nothing.
const commerr::Error errInvalidSearchQuery =
    commerr::New("invalid search query string");
const commerr::Error errBadSearchOperand = commerr::New("bad search operand");

namespace {

using commerr::Error;
using commerr::Result;
using kwList = std::vector<std::unique_ptr<searchKW>>;

enum class opKind { kAnd, kOr, kNot };

// An operator over its operands, itself a matcher, so operators nest by holding one another.
// Match, NeedsContent and the destructor recurse through that tree, and the parser's depth limit
// keeps the recursion bounded.
class searchOp final : public searchKW {
 public:
  searchOp(opKind kind, kwList kws) : kind_(kind), kws_(std::move(kws)) {}
  int GetArgNum() const override { return -1; }
  bool NeedsContent() const override {
    for (const auto& kw : kws_) {
      if (kw->NeedsContent()) return true;
    }
    return false;
  }
  bool Match(searchMsg& msg) override {
    // An operator without entries matches nothing, whatever its kind. An unknown key leaves such
    // an operator behind, so the AND of "(FOO)" is false, and "NOT (FOO)" therefore matches every
    // message.
    if (kws_.empty()) return false;
    for (const auto& kw : kws_) {
      // Operands run from left to right and stop once the answer is settled: "SEEN BODY x" does
      // not run the BODY matcher on an unseen message.
      const bool hit = kw->Match(msg);
      if (kind_ == opKind::kAnd && !hit) return false;
      if (kind_ == opKind::kOr && hit) return true;
      if (kind_ == opKind::kNot && !hit) return true;
    }
    // Reached when no operand settled the answer: each one hit for AND, none hit for OR, and the
    // operand of NOT hit.
    return kind_ == opKind::kAnd;
  }
  void HandOverRead() override {
    // Goes to each operand, also those that Match skipped, so that a key nested in an operator
    // hands over what it read.
    for (const auto& kw : kws_) kw->HandOverRead();
  }

 private:
  opKind kind_;
  kwList kws_;
};

// Tests the message's sequence number against a set whose "*" was resolved with the message count
// taken while parsing.
class searchNumSet final : public searchKW {
 public:
  explicit searchNumSet(searchSetChecker checker)
      : checker_(std::move(checker)) {}
  int GetArgNum() const override { return -1; }
  bool Match(searchMsg& msg) override { return checker_.Match(msg.info().Num); }

 private:
  searchSetChecker checker_;
};

constexpr size_t kNoPos = static_cast<size_t>(-1);

// Refers to the caller's tokens without owning them, so they must outlive it.
struct tokenRange {
  const std::vector<std::string>& tokens;
  size_t end;  // one past the last token of this list
};

class parser {
 public:
  parser(const context::Context& ctx, folder& mbox) : ctx_(ctx), mbox_(mbox) {}

  // Parses all of `tokens`. The groups, ORs and NOTs being read wait on a
  // list of their own, so the nesting of the criteria takes no stack.
  Result<kwList> all(const std::vector<std::string>& tokens) {
    // A list being read: a group's entries up to its ")", an operator's
    // operands, or the whole criteria.
    struct openList {
      opKind kind;
      size_t want;            // entries wanted, 0 for all up to `end`
      size_t end;             // one past its last token
      size_t after = kNoPos;  // where the text goes on after it, if not on
      kwList entries;
      bool cut = false;  // an unknown key ended it without entries
    };
    // The last element is the list that takes the next entry. `pos` is shared by all of them, and
    // a finished list becomes one entry of the list around it.
    std::vector<openList> open;
    open.push_back({.kind = opKind::kAnd, .want = 0, .end = tokens.size()});
    size_t pos = 0;
    for (;;) {
      openList& top = open.back();
      // An operator is full by its count of entries, a group or the whole criteria by position. A
      // group's `end` is the index of its ")", so that token is not read as a key.
      const bool full =
          top.want > 0 ? top.entries.size() == top.want : pos >= top.end;
      if (top.cut || full) {
        // Moved out before the pop, since `top` refers to the element that pop_back destroys.
        openList done = std::move(top);
        open.pop_back();
        if (open.empty()) return std::move(done.entries);
        // Skips the rest of a group that was cut short. An operator has no such place: in "NOT
        // FOO" the position stays on FOO, which then cuts the surrounding list too, so the whole
        // criteria match nothing.
        if (done.after != kNoPos) pos = done.after;
        open.back().entries.push_back(
            std::make_unique<searchOp>(done.kind, std::move(done.entries)));
        continue;
      }
      // Only an operator still short of operands gets here, as with "OR SEEN": one entry of two
      // and no tokens left.
      if (pos >= top.end) {
        return commerr::Fail(commerr::Trace(errInvalidSearchQuery));
      }
      const tokenRange range{tokens, top.end};
      const std::string& token = tokens[pos];
      const std::string name = uc::ToUpper(token);
      const bool group = token == "(";
      if (group || name == "OR" || name == "NOT") {
        // The whole criteria take one place in `open`, so exactly kMaxSearchDepth nested lists are
        // allowed and the next one is refused.
        if (open.size() > static_cast<size_t>(kMaxSearchDepth)) {
          return commerr::Fail(commerr::Trace(errInvalidSearchQuery));
        }
        // An operator inherits the end of the list around it, so its operands cannot reach past
        // the ")" of an enclosing group.
        openList inner{.kind = name == "OR"    ? opKind::kOr
                               : name == "NOT" ? opKind::kNot
                                               : opKind::kAnd,
                       .want = group          ? 0u
                               : name == "OR" ? 2u
                                              : 1u,
                       .end = top.end};
        if (group) {
          auto close = closing(range, pos);
          if (!close) return commerr::Fail(close.error());
          inner.end = *close;
          inner.after = *close + 1;
        }
        // This may move the elements of `open`, so `top` must not be used after it.
        open.push_back(std::move(inner));
        ++pos;
      } else if (isMsgSet(token)) {
        auto count = mbox_.GetCurrentMsgCount();
        if (!count) return commerr::Fail(commerr::Trace(count.error()));
        top.entries.push_back(std::make_unique<searchNumSet>(
            newSearchSetChecker(ctx_, token, *count)));
        ++pos;
      } else if (auto kw = newSearchKey(name, mbox_)) {
        // Operands are taken as plain text, so the SEEN in "SUBJECT SEEN" is the text to look for,
        // not a key.
        auto args = operands(range, pos + 1, kw->GetArgNum());
        if (!args) return commerr::Fail(args.error());
        if (Error err = kw->Init(ctx_, args->first)) {
          return commerr::Fail(commerr::Trace(err));
        }
        top.entries.push_back(std::move(kw));
        pos = args->second;
      } else {
        // Drops the entries already read as well: "SEEN FOO" matches nothing, just as "FOO SEEN"
        // does.
        top.entries.clear();
        top.cut = true;
      }
    }
  }

 private:
  // The position of the ")" that closes the "(" at `open`.
  Result<size_t> closing(const tokenRange& range, size_t open) {
    int level = 0;
    bool quoted = false;
    // Tracks quotes so that a parenthesis within quoted text does not count. `level` counts the
    // inner groups still open, and a ")" at level 0 is the one sought.
    for (size_t i = open + 1; i < range.end; ++i) {
      const std::string& token = range.tokens[i];
      if (token == "\"") {
        quoted = !quoted;
      } else if (!quoted && token == "(") {
        ++level;
      } else if (!quoted && token == ")") {
        if (level == 0) return i;
        --level;
      }
    }
    return commerr::Fail(commerr::Trace(errInvalidSearchQuery));
  }

  // `count` operands from `pos`; a lone quote gathers the tokens up to the
  // next lone quote into one operand.
  Result<std::pair<std::vector<std::string>, size_t>> operands(
      const tokenRange& range, size_t pos, int count) {
    std::vector<std::string> args;
    for (int k = 0; k < count; ++k) {
      if (pos >= range.end) {
        return commerr::Fail(commerr::Trace(errInvalidSearchQuery));
      }
      if (range.tokens[pos] != "\"") {
        args.push_back(range.tokens[pos++]);
        continue;
      }
      // The quoted words are joined by single spaces, so runs of white space shrink: "hello
      // world" becomes "hello world", and "a (b)" becomes "a ( b )", as searchTokens split it. Two
      // adjacent quotes give an empty operand.
      std::vector<std::string_view> words;
      size_t i = pos + 1;
      while (i < range.end && range.tokens[i] != "\"") {
        words.push_back(range.tokens[i++]);
      }
      if (i >= range.end) {
        return commerr::Fail(commerr::Trace(errInvalidSearchQuery));
      }
      args.push_back(fmt::format("{}", fmt::join(words, " ")));
      pos = i + 1;
    }
    return std::pair(std::move(args), pos);
  }

  const context::Context& ctx_;
  folder& mbox_;
};

// Tests ASCII characters only, so the bytes of a multi-byte UTF-8 character do not split a word.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

}  // namespace

// Sets parentheses and quotes apart with spaces, then splits at white space. A quote right after a
// backslash stays in its word, backslash included. Bytes that are not valid UTF-8 come out as
// U+FFFD.
std::vector<std::string> searchTokens(std::string_view criteria) {
  std::string spaced;
  spaced.reserve(criteria.size() + 16);
  char32_t previous = 0;
  for (size_t i = 0; i < criteria.size();) {
    uc::Rune r = uc::DecodeRune(criteria.substr(i));
    if (r.value == '(' || r.value == ')') {
      spaced += ' ';
      spaced += static_cast<char>(r.value);
      spaced += ' ';
    } else if (r.value == '"' && (i == 0 || previous != '\\')) {
      spaced += " \" ";
    } else {
      uc::AppendRune(spaced, r.value);
    }
    previous = r.value;
    i += r.size;
  }
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && isSpace(spaced[i])) ++i;
    size_t start = i;
    while (i < spaced.size() && !isSpace(spaced[i])) ++i;
    if (i > start) tokens.emplace_back(spaced, start, i - start);
  }
  // The caller gets at least one token, an empty one for blank criteria.
  if (tokens.empty()) tokens.emplace_back();
  return tokens;
}

Result<std::unique_ptr<searchKW>> searchCondChainConstruct(
    const context::Context& ctx, std::string_view criteria, folder& mbox) {
  std::vector<std::string> tokens = searchTokens(criteria);
  parser p(ctx, mbox);
  auto entries = p.all(tokens);
  if (!entries) return commerr::Fail(entries.error());
  // The top-level entries are joined by an implied AND; with no entries it matches nothing.
  return std::make_unique<searchOp>(opKind::kAnd, *std::move(entries));
}

bool searchSetChecker::Match(uint64_t n) const {
  // A quick refusal by the outer bounds. Numbers within them may still lie in a gap: for "1,3" the
  // bounds are 1 and 3, and 2 passes here but is found in neither list.
  if (n < min || n > max) return false;
  for (uint64_t x : nums) {
    if (x == n) return true;
  }
  for (auto [low, high] : ranges) {
    if (low <= n && n <= high) return true;
  }
  return false;
}

searchSetChecker newSearchSetChecker(const context::Context& ctx,
                                     std::string_view set, uint64_t max) {
  setConditionGenerator gen;
  gen.parse(ctx, set, max);
  searchSetChecker checker{.nums = std::move(gen.nums),
                           .ranges = std::move(gen.ranges)};
  bool any = false;
  // Widens the bounds to take in low to high. The first call sets them outright, so their initial
  // values do not count; "1,3" goes from 1..1 to 1..3.
  auto cover = [&](uint64_t low, uint64_t high) {
    checker.min = any ? std::min(checker.min, low) : low;
    checker.max = any ? std::max(checker.max, high) : high;
    any = true;
  };
  for (uint64_t n : checker.nums) cover(n, n);
  for (auto [low, high] : checker.ranges) cover(low, high);
  return checker;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
