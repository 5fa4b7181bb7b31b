// The LIST and LSUB pattern matcher. "*" matches any run of bytes, "%" any
// run without a separator character, every other byte itself; a pattern
// matches only a whole name. Matching walks the name once, keeping the set
// of pattern positions reachable so far as a bit set, so a name is never
// re-read whatever the pattern holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::mbox {

class Wildcard {
 public:
  Wildcard(std::string_view pattern, std::string_view sep);
  bool Match(std::string_view name) const;

 private:
  using Bits = std::vector<uint64_t>;
  // S << 1 over the whole set.
  static void ShiftIn(const Bits& from, Bits& into);
  // Adds the positions after active wildcards (they may match nothing).
  void Close(Bits& set) const;
  bool MatchOneWord(std::string_view name) const;

  size_t positions_;  // one per pattern element, plus the accepting one
  std::string sep_;
  Bits star_, percent_, wild_;
  std::array<int16_t, 256> literal_index_;
  std::vector<Bits> literal_;  // positions whose element is that byte
};

// The pattern that LIST and LSUB match: the reference followed by the
// mailbox pattern, each stripped of double quotes at its ends.
std::string CanonicalPattern(std::string_view reference,
                             std::string_view pattern);

}  // namespace vorn::mbox
