/*
 * Matches mailbox names against patterns with a small automaton whose states are pattern
 * positions, one bit each. The constructor merges neighbouring wildcards and builds one mask per
 * kind of element. Match then moves the live bits forward one name byte at a time, or leaves that
 * to MatchOneWord when the masks fit one word. The name matches when the position after the last
 * element is live at the end. All masks have the same number of words, which the loops rely on.
 */
#include "mailengine/mbox/wildcard.h"

namespace vorn::mbox {
namespace {

std::string_view StripQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool Test(const std::vector<uint64_t>& bits, size_t i) {
  return (bits[i / 64] >> (i % 64)) & 1;
}

void Set(std::vector<uint64_t>& bits, size_t i) {
  bits[i / 64] |= uint64_t{1} << (i % 64);
}

}  // namespace

Wildcard::Wildcard(std::string_view pattern, std::string_view sep) : sep_(sep) {
  // Adjacent wildcards match what one does: "*" when any of them is "*".
  std::string elements;
  for (char c : pattern) {
    bool wild = c == '*' || c == '%';
    if (wild && !elements.empty() &&
        (elements.back() == '*' || elements.back() == '%')) {
      if (c == '*') elements.back() = '*';
      continue;
    }
    elements.push_back(c);
  }
  // "a*%b" merges to "a*b", giving four positions; 63 elements still fit one word, 64 need two.
  positions_ = elements.size() + 1;
  size_t words = (positions_ + 63) / 64;
  star_.assign(words, 0);
  percent_.assign(words, 0);
  wild_.assign(words, 0);
  literal_index_.fill(-1);
  for (size_t i = 0; i < elements.size(); ++i) {
    char c = elements[i];
    if (c == '*' || c == '%') {
      Set(c == '*' ? star_ : percent_, i);
      Set(wild_, i);
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    if (literal_index_[byte] < 0) {
      literal_index_[byte] = static_cast<int16_t>(literal_.size());
      literal_.emplace_back(words, 0);
    }
    Set(literal_[literal_index_[byte]], i);
  }
}

// The two sets must be different vectors of equal size: the carry is read from a word of `from`
// after the same word of `into` has been changed.
void Wildcard::ShiftIn(const Bits& from, Bits& into) {
  uint64_t carry = 0;
  for (size_t w = 0; w < from.size(); ++w) {
    into[w] |= (from[w] << 1) | carry;
    carry = from[w] >> 63;
  }
}

void Wildcard::Close(Bits& set) const {
  // No two wildcards are adjacent, so one step reaches every position.
  Bits active(set.size());
  for (size_t w = 0; w < set.size(); ++w) active[w] = set[w] & wild_[w];
  ShiftIn(active, set);
}

// Patterns of up to 63 elements, the usual ones, keep the set in one word.
bool Wildcard::MatchOneWord(std::string_view name) const {
  const uint64_t star = star_[0], percent = percent_[0], wild = wild_[0];
  // Bit 0 stands for nothing matched yet. With "a%" and the name "ab" the set goes from 001 to 110
  // on "a", and "b" keeps it at 110, so bit 2 accepts.
  uint64_t set = 1;
  set |= (set & wild) << 1;
  for (char c : name) {
    int16_t index = literal_index_[static_cast<unsigned char>(c)];
    bool is_sep = sep_.find(c) != std::string::npos;
    uint64_t next = (set & star) | (is_sep ? 0 : set & percent);
    if (index >= 0) next |= (set & literal_[index][0]) << 1;
    next |= (next & wild) << 1;
    if (next == 0) return false;
    set = next;
  }
  return (set >> (positions_ - 1)) & 1;
}

bool Wildcard::Match(std::string_view name) const {
  size_t words = star_.size();
  if (words == 1) return MatchOneWord(name);
  Bits set(words, 0), next(words), step(words);
  Set(set, 0);
  Close(set);
  for (char c : name) {
    bool is_sep = sep_.find(c) != std::string::npos;
    int16_t index = literal_index_[static_cast<unsigned char>(c)];
    bool any = false;
    for (size_t w = 0; w < words; ++w) {
      next[w] = (set[w] & star_[w]) | (is_sep ? 0 : set[w] & percent_[w]);
      step[w] = index < 0 ? 0 : set[w] & literal_[index][w];
    }
    ShiftIn(step, next);
    Close(next);
    for (size_t w = 0; w < words; ++w) any |= next[w] != 0;
    if (!any) return false;
    // `next` is left with the old words, but the word loop assigns each of them before anything is
    // ORed in.
    set.swap(next);
  }
  return Test(set, positions_ - 1);
}

std::string CanonicalPattern(std::string_view reference,
                             std::string_view pattern) {
  return std::string(StripQuotes(reference)) +
         std::string(StripQuotes(pattern));
}

}  // namespace vorn::mbox
