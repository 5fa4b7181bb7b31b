/*
 * Runs the flag functions against a fresh index for each case, to pin down how flag names map to
 * one-character signs in the flags table. A new index already holds six system flags; each further
 * keyword takes the next free sign from a pool of 62, and a known name gets back the sign it has.
 * The tests follow that pool from its first letters to exhaustion, then cover refused names, rows
 * stored under invalid names and two connections drawing signs at once.
 */
#include "plugin_mailstorage_maildir/flags/flags.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"

namespace vorn::plugin_mailstorage_maildir::flags {
namespace {

using mbox::TestIndex;
using ::testing::ElementsAre;

TEST(FlagsTest, NewIndexKnowsTheSystemFlags) {
  TestIndex index;
  EXPECT_THAT(FlagNames(index.ctx(), index.conn()).value(),
              ElementsAre("$Forwarded", "\\Answered", "\\Deleted", "\\Draft",
                          "\\Flagged", "\\Seen"));
  // The lookup ignores case for system flags too, so neither spelling here adds a row and the
  // count below stays at six.
  EXPECT_EQ(FlagSign(index.ctx(), "\\seen", index.conn()).value(), "S");
  EXPECT_EQ(FlagSign(index.ctx(), "\\DELETED", index.conn()).value(), "T");
  EXPECT_EQ(index.Int("select count(*) from flags"), 6);
  auto signs = FlagSignsNames(index.ctx(), index.conn()).value();
  EXPECT_EQ(signs.size(), 6u);
  EXPECT_EQ(signs["P"], "$Forwarded");
}

TEST(FlagsTest, KeywordsTakeFreeLettersInPoolOrder) {
  TestIndex index;
  std::string letters;
  for (int i = 0; i < 8; ++i) {
    letters += FlagSign(index.ctx(), "kw" + std::to_string(i), index.conn())
                   .value_or("?");
  }
  // D and F are passed over because system flags hold them: kw0 to kw2 get A, B and C, kw3 gets E,
  // and kw4 goes on from G.
  EXPECT_EQ(letters, "ABCEGHIJ");
  EXPECT_EQ(FlagSignsNames(index.ctx(), index.conn()).value()["E"], "kw3");
}

TEST(FlagsTest, NamesAreFoundWhateverTheirCase) {
  struct Case {
    std::string first;
    std::string later;
  } cases[] = {
      {"Foo", "FOO"},
      {"Foo", "foo"},
      {"$MDNSent", "$mdnsent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    TestIndex index;
    auto first = FlagSign(index.ctx(), c.first, index.conn());
    auto later = FlagSign(index.ctx(), c.later, index.conn());
    ASSERT_TRUE(first && later);
    EXPECT_EQ(*first, "A");
    EXPECT_EQ(*later, "A");
    // Six system flags and one keyword: the second spelling found the first one's row instead of
    // taking a letter of its own.
    EXPECT_EQ(index.Int("select count(*) from flags"), 7);
    // The stored name keeps the spelling that came first.
    EXPECT_EQ(FlagSignsNames(index.ctx(), index.conn()).value()["A"], c.first);
  }
}

TEST(FlagsTest, PoolRunsOutAfter62Letters) {
  TestIndex index;
  // The six system flags leave 62 - 6 = 56 signs, so kw0 to kw55 use up the pool exactly.
  for (int i = 0; i < 56; ++i) {
    ASSERT_TRUE(FlagSign(index.ctx(), "kw" + std::to_string(i), index.conn()));
  }
  EXPECT_EQ(index.Int("select count(distinct sign) from flags"), 62);
  auto next = GetNextSign(index.ctx(), index.conn());
  EXPECT_TRUE(!next && commerr::Is(next.error(), ErrNoMoreSigns));
  auto more = FlagSign(index.ctx(), "one-too-many", index.conn());
  ASSERT_FALSE(more);
  EXPECT_TRUE(commerr::Is(more.error(), ErrNoMoreSigns));
  EXPECT_EQ(index.Int("select count(*) from flags"), 62);
  // A full pool stops new names only. kw55 took the last sign, 9, and is still found under another
  // case.
  EXPECT_EQ(FlagSign(index.ctx(), "KW55", index.conn()).value_or(""), "9");
}

// Several new names get their letters together, or none of them does, so a
// caller that cannot have them all keeps none.
TEST(FlagsTest, NamesOfOneCallGetLettersAllOrNone) {
  TestIndex index;
  // 6 + 54 = 60 signs are taken, which leaves 8 and 9.
  for (int i = 0; i < 54; ++i) {
    ASSERT_TRUE(FlagSign(index.ctx(), "kw" + std::to_string(i), index.conn()));
  }
  // Two letters left: three new names are too many.
  auto three = FlagSigns(index.ctx(), {"x1", "x2", "x3"}, index.conn());
  ASSERT_FALSE(three);
  EXPECT_TRUE(commerr::Is(three.error(), ErrNoMoreSigns));
  // Still 60: x1 and x2 would have fitted, but they were not kept when x3 did not.
  EXPECT_EQ(index.Int("select count(*) from flags"), 60);
  // Known names take no letter, and names that fold alike take one.
  auto two = FlagSigns(index.ctx(), {"KW0", "neu", "\\SEEN", "NEU", "x2"},
                       index.conn());
  ASSERT_TRUE(two) << two.error().Text();
  // Answers stand in the order of the names asked for: KW0 is the known kw0, neu takes 8, NEU
  // shares it within the same call, and x2 takes the last sign.
  EXPECT_THAT(*two, ElementsAre("A", "8", "S", "8", "9"));
  EXPECT_EQ(index.Int("select count(*) from flags"), 62);
  EXPECT_EQ(index.Int("select count(*) from flags where name = 'x1'"), 0);
  EXPECT_EQ(FlagSignsNames(index.ctx(), index.conn()).value()["8"], "neu");
  // With the pool full, known names are still found.
  EXPECT_THAT(FlagSigns(index.ctx(), {"Neu", "kw53"}, index.conn()).value(),
              ElementsAre("8", "7"));
}

TEST(FlagsTest, NamesThatAreNoFlagsAreNeitherStoredNorListed) {
  TestIndex index;
  // Refused whole, beside a valid name.
  for (const std::string bad : {"\\Recent", "x y", "a]b", "\xd0\xba"}) {
    auto signs = FlagSigns(index.ctx(), {"fine", bad}, index.conn());
    ASSERT_FALSE(signs) << bad;
    EXPECT_TRUE(commerr::Is(signs.error(), ErrNotAFlag)) << bad;
  }
  // The valid name "fine" was not stored either, in any of the four calls.
  EXPECT_EQ(index.Int("select count(*) from flags"), 6);
  // As an earlier version stored them, on the letters a new keyword would
  // get next.
  index.Exec(
      "insert into flags(sign, name) values ('A', '\\Recent'), ('B', 'x{3}'),"
      " ('C', 'KW')");
  // The order is by byte value, which puts "$" before "K" and "K" before the backslash. The two
  // invalid names are left out, though their rows exist.
  EXPECT_THAT(FlagNames(index.ctx(), index.conn()).value(),
              ElementsAre("$Forwarded", "KW", "\\Answered", "\\Deleted",
                          "\\Draft", "\\Flagged", "\\Seen"));
  auto signs = FlagSignsNames(index.ctx(), index.conn()).value();
  EXPECT_FALSE(signs.contains("A") || signs.contains("B"));
  EXPECT_EQ(signs["C"], "KW");
  // Their letters stay taken: files bear them.
  EXPECT_EQ(FlagSign(index.ctx(), "kw", index.conn()).value_or(""), "C");
  // A, B and C are held by the inserted rows and D by a system flag, so E is the first free
  // letter.
  EXPECT_EQ(FlagSign(index.ctx(), "new", index.conn()).value_or(""), "E");
}

// Two connections giving letters to new keywords at once: no call fails and
// no letter gets two names.
TEST(FlagsTest, ConcurrentConnectionsGetDistinctLetters) {
  TestIndex index;
  // Each thread writes only to its own vector, so the two need no lock; they are read after the
  // joins.
  std::vector<std::string> failures[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      sqlite3* conn = index.OpenAnother();
      for (int i = 0; i < 20; ++i) {
        auto sign = FlagSign(index.ctx(), fmt::format("t{}-{}", t, i), conn);
        if (!sign) failures[t].push_back(sign.error().Text());
      }
      sql::Close(conn);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures[0], ElementsAre());
  EXPECT_THAT(failures[1], ElementsAre());
  // 6 system flags and 2 * 20 keywords; as many distinct signs as rows means that no sign was
  // given twice.
  EXPECT_EQ(index.Int("select count(*) from flags"), 46);
  EXPECT_EQ(index.Int("select count(distinct sign) from flags"), 46);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::flags
