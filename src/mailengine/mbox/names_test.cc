// Folder names, the LIST pattern matcher and the APPEND date: the parts of
// the engine that need no storage.
#include "mailengine/mbox/names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/imap_date.h"
#include "mailengine/mbox/wildcard.h"

namespace vorn::mbox {
namespace {

TEST(NamesTest, Normalize) {
  struct Case {
    std::string in, sep, out;
  };
  // Quotes and separators come off the ends in any mix, down to an empty name in the last row.
  // "Inboxes" and "my inbox" stay because the whole first level must match, and "Work.inbox"
  // because its inbox is the second level.
  for (const Case& c : std::vector<Case>{
           {"\"inbox.Work.\"", ".", "INBOX.Work"},
           {"\"Inbox\"", ".", "INBOX"},
           {"INBOX.Sent.", ".", "INBOX.Sent"},
           {"my inbox", ".", "my inbox"},
           {"Inboxes", ".", "Inboxes"},
           {"Work.inbox", ".", "Work.inbox"},
           {".\".A.b\".\"", ".", "A.b"},
           {"inbox/Work/", "/", "INBOX/Work"},
           {"\"..\"", ".", ""},
       }) {
    EXPECT_EQ(NormalizeName(c.in, c.sep), c.out) << c.in;
  }
}

TEST(NamesTest, BadCharacters) {
  // Vector equality checks the order as well as the texts, and the replies depend on that order.
  EXPECT_EQ(MboxNameBadChars, (std::vector<std::string>{"/", "\\"}));
  for (const char* bad : {"A/B", "\\A", "A.B\\"}) {
    EXPECT_EQ(checkName(bad), vornerrors::ErrImapMailboxInvalidName) << bad;
  }
  // A space, the hierarchy separator and the & of an encoded name are all allowed.
  EXPECT_FALSE(checkName("A.B C&AD8-"));
}

TEST(NamesTest, WireForm) {
  struct Case {
    std::string name, wire;
  };
  // The literal's count is in bytes: the four letters of the 8-bit name take 5, since the last is
  // two bytes in UTF-8. The encoded name with & and a comma holds none of the characters that
  // force quoting, so it goes out as an atom.
  for (const Case& c : std::vector<Case>{
           {"Work.Old", "Work.Old"},
           {"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-",
            "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
           {"", "\"\""},
           {"My Work", "\"My Work\""},
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {"x%y", "\"x%y\""},
           {"x*y", "\"x*y\""},
           {"(x)", "\"(x)\""},
           {"x]", "\"x]\""},
           {"x{3}", "\"x{3}\""},
           {"caf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},
           {"a\tb", "{3}\r\na\tb"},
           {"a\x7F", "{2}\r\na\x7F"},
       }) {
    EXPECT_EQ(WireName(c.name), c.wire) << c.name;
  }
}

TEST(WildcardTest, Matching) {
  struct Case {
    std::string reference, pattern, name;
    bool match;
  };
  // The rows turn on "%" stopping at a separator where "*" crosses it. In the last two, "a**b%%c"
  // accepts "ax.ybqc", whose dot falls under the stars, and refuses "axyb.qc", whose dot falls
  // between b and c. The reference "Work." keeps its dot in the pattern, so neither "Work" nor
  // "Workers.A" matches.
  for (const Case& c : std::vector<Case>{
           {"", "*", "INBOX", true},
           {"", "*", "Work.Old.X", true},
           {"", "%", "Work", true},
           {"", "%", "Work.Old", false},
           {"\"\"", "\"%\"", "Work", true},
           {"Work.", "%", "Work.Old", true},
           {"Work.", "%", "Work.Old.X", false},
           {"Work.", "%", "Work", false},
           {"Work.", "*", "Work.Old.X", true},
           {"Work.", "*", "Workers.A", false},
           {"", "W%k", "Work", true},
           {"", "W%k", "W.k", false},
           {"", "W*k", "W.k", true},
           {"", "*Old", "Work.Old", true},
           {"", "*Old", "Work.Older", false},
           {"", "%.%", "Work.Old", true},
           {"", "%.%", "Work", false},
           {"", "%*%", "a.b.c", true},
           {"", "Work", "Work", true},
           {"", "Work", "Work2", false},
           {"", "", "", true},
           {"", "a**b%%c", "axyb.qc", false},
           {"", "a**b%%c", "ax.ybqc", true},
       }) {
    // The reference and pattern are joined first, so the matcher sees one pattern; the separator
    // it is given is what "%" may not cross.
    Wildcard matcher(CanonicalPattern(c.reference, c.pattern), ".");
    EXPECT_EQ(matcher.Match(c.name), c.match)
        << c.reference << " " << c.pattern << " " << c.name;
  }
}

// Patterns and names longer than one word of the bit set, and a pattern of
// many stars against a name that almost matches: each name byte is read
// once, so this is immediate.
TEST(WildcardTest, LongPatternsAndNames) {
  std::string name(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 2000; ++i) pattern += "a*";
  // The pattern demands 2000 letters and the name has 5000, so the stars absorb the other 3000.
  EXPECT_TRUE(Wildcard(pattern, ".").Match(name));
  // The name holds no b, so no division of its letters among the stars can match; a matcher that
  // backtracks would try them all before giving up.
  EXPECT_FALSE(Wildcard(pattern + "b", ".").Match(name));
  // Around the end of the first word of the set.
  for (size_t n : {62, 63, 64, 65, 130}) {
    std::string exact(n, 'x');
    EXPECT_TRUE(Wildcard(exact, ".").Match(exact)) << n;
    // The name is one byte too long here and the pattern one byte too long in the next check, so a
    // bit lost or carried wrongly at a word's edge shows up either way.
    EXPECT_FALSE(Wildcard(exact, ".").Match(exact + "x")) << n;
    EXPECT_FALSE(Wildcard(exact + "x", ".").Match(exact)) << n;
    EXPECT_TRUE(Wildcard(exact + "%", ".").Match(exact + "yy")) << n;
    // The same tail as above but for the dot, which "%" may not take even at the end of a long
    // pattern.
    EXPECT_FALSE(Wildcard(exact + "%", ".").Match(exact + "y.y")) << n;
  }
}

TEST(ImapDateTest, Parsing) {
  using namespace std::chrono;
  // Builds the expected moment in UTC; the rows below have already applied the zone by hand.
  auto at = [](int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) +
           minutes(mi) + seconds(s);
  };
  struct Case {
    std::string text;
    // Empty where the parser must refuse the text.
    std::optional<vorntypes::Time> when;
  };
  // The offset is subtracted to reach UTC: 10:00 at +0300 is 07:00, and 02:44:25 at -0700 is
  // 09:44:25. One leading space may pad a single-digit day, but a second one, or a space at the
  // end, is refused. The year limit applies to the year as written: the last second of 2261 at
  // -1400 is accepted although it falls on 1 January 2262 in UTC.
  for (const Case& c : std::vector<Case>{
           {" 1-Jan-2024 10:00:00 +0300", at(2024, 1, 1, 7, 0, 0)},
           {"1-jan-2024 10:00:00 +0300", at(2024, 1, 1, 7, 0, 0)},
           {"17-JUL-1996 02:44:25 -0700", at(1996, 7, 17, 9, 44, 25)},
           {"29-Feb-2024 23:59:59 +0000", at(2024, 2, 29, 23, 59, 59)},
           {"2024-01-01", std::nullopt},
           {"29-Feb-2023 10:00:00 +0000", std::nullopt},
           {"1-Jan-2024 10:00:00", std::nullopt},
           {"1-Jan-2024 10:00:00 0300", std::nullopt},
           {"1-Jan-2024 24:00:00 +0300", std::nullopt},
           {"1-Jan-24 10:00:00 +0300", std::nullopt},
           {"1-Jan-2024 10:00:00 +0300 ", std::nullopt},
           {"  1-Jan-2024 10:00:00 +0300", std::nullopt},
           // A Time holds the years 1678 to 2261 whole, and no year past.
           {"1-Jan-1678 00:00:00 +0000", at(1678, 1, 1, 0, 0, 0)},
           {"31-Dec-2261 23:59:59 -1400", at(2262, 1, 1, 13, 59, 59)},
           {"1-Jan-9999 10:00:00 +0300", std::nullopt},
           {"1-Jan-0000 10:00:00 +0300", std::nullopt},
           {"1-Jan-2263 00:00:00 +0000", std::nullopt},
           {"1-Jan-1677 00:00:00 +0000", std::nullopt},
       }) {
    EXPECT_EQ(ParseImapDate(c.text), c.when) << c.text;
  }
}

}  // namespace
}  // namespace vorn::mbox
