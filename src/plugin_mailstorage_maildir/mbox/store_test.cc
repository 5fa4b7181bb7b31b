// The STORE iterator over a folder on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/iter_fixture.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using Vals = std::vector<std::pair<uint64_t, std::string>>;

// Each test starts with two messages on disk: 1 with the letter S (\Seen) and 2 with none. The
// files are put in place before the folder is opened.
class StoreTest : public IterFixture {
 protected:
  // Runs one STORE to its end and gathers the answers. A STORE that cannot start fails the test
  // and gives an empty list, the same value as for a set that matches no message, so the
  // expectation on `iter` tells the two apart.
  Vals Store(const std::string& set, const std::string& op,
             const std::string& flags, bool uid = false, bool silent = false) {
    auto iter = f_->GetStoreIter(set, op, flags, uid, silent);
    EXPECT_TRUE(iter) << iter.error().Text();
    if (!iter) return {};
    Vals out;
    while ((*iter)->Next(ctx())) {
      auto val = (*iter)->Val(ctx());
      EXPECT_TRUE(val) << val.error().Text();
      if (val) out.push_back(*val);
    }
    EXPECT_FALSE((*iter)->Close(ctx()));
    return out;
  }
  void SetUp() override {
    Put(1, kPlain, "S");
    Put(2, kPlain, "");
    f_ = Open(dir_);
    ASSERT_TRUE(f_);
  }
  int64_t TableRows() {
    // A failed query gives -1, which no expected count can equal.
    return sql::QueryInt(f_->conn(), "select count(*) from flags").value_or(-1);
  }
  std::shared_ptr<folder> f_;
};

// The rows share one folder and run in order, each starting from the letters the row before left.
// Message 2 gets S in the first row and D in the third, and the fourth takes both away; a row
// moved or added changes what later rows must expect.
TEST_F(StoreTest, Operations) {
  struct Case {
    const char* set;
    const char* op;
    const char* flags;
    bool uid;
    bool silent;
    // An empty text stands for a silent STORE, a message that did not change or an unknown
    // operation; an empty list, as for set "7", for no message matched.
    Vals want;
    // The letters in the file name after the row, for both messages, so that a change to a message
    // outside the set shows too. "FRS" is \Flagged, \Answered and \Seen.
    const char* letters1;
    const char* letters2;
  } cases[] = {
      {"1:*",
       "+",
       "\\seen",
       false,
       false,
       {{1, ""}, {2, "FLAGS (\\Seen)"}},
       "S",
       "S"},
      {"1",
       "+",
       "\\Flagged \\Answered",
       true,
       false,
       {{1, "UID 1 FLAGS (\\Flagged \\Answered \\Seen)"}},
       "FRS",
       "S"},
      {"2", "+", "\\Draft", false, true, {{2, ""}}, "FRS", "DS"},
      {"1:2",
       "-",
       "\\Seen  \\Draft",
       false,
       false,
       {{1, "FLAGS (\\Flagged \\Answered)"}, {2, "FLAGS ()"}},
       "FR",
       ""},
      {"1", "", "\\Deleted", false, false, {{1, "FLAGS (\\Deleted)"}}, "T", ""},
      {"1", "", "", false, false, {{1, "FLAGS ()"}}, "", ""},
      {"1", "*", "\\Seen", false, false, {{1, ""}}, "", ""},
      {"7", "+", "\\Seen", false, false, {}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store(c.set, c.op, c.flags, c.uid, c.silent), c.want)
        << c.op << c.flags;
    EXPECT_EQ(Letters(1), c.letters1) << c.op << c.flags;
    EXPECT_EQ(Letters(2), c.letters2) << c.op << c.flags;
  }
}

TEST_F(StoreTest, NewKeywordGetsALetterAndUnknownLettersSurvive) {
  EXPECT_EQ(Store("2", "+", "work"), (Vals{{2, "FLAGS (work)"}}));
  // Asked for in capitals though stored as "work": the letter must be the one message 2 now
  // carries, as keywords match whatever their case.
  auto sign = flags::FlagSign(ctx(), "WORK", f_->conn());
  ASSERT_TRUE(sign);
  EXPECT_EQ(Letters(2), *sign);
  // Another session gives message 1 a keyword this STORE has not seen.
  auto other = flags::FlagSign(ctx(), "later", f_->conn());
  ASSERT_TRUE(other);
  // The iterator is made while the file still ends in ":2,S" and the rename comes before Next, so
  // Val has to cope with a name that changed after the set was read.
  auto iter = f_->GetStoreIter("1", "+", "\\Flagged", false, false);
  ASSERT_TRUE(iter);
  fs::rename(dir_ + "/cur/" + Mid(1) + ":2,S",
             dir_ + "/cur/" + Mid(1) + ":2,S" + *other);
  ASSERT_TRUE((*iter)->Next(ctx()));
  auto val = (*iter)->Val(ctx());
  ASSERT_TRUE(val) << val.error().Text();
  // The letter added meanwhile is kept and answered by its name, beside the flag this STORE adds.
  EXPECT_EQ(val->second, "FLAGS (later \\Flagged \\Seen)");
}

// A STORE whose new keywords cannot all have letters fails before any
// message changes; one that makes no name known goes on.
TEST_F(StoreTest, KeywordsBeyondTheLettersLeftChangeNothing) {
  // The fallback is the wrong answer here and in the check at the end, so a failed call fails the
  // test as well.
  EXPECT_EQ(f_->TakesNewKeywords().value_or(false), true);
  std::vector<std::string> names;
  // The 55 names join 6 rows already in the table, which makes 61; the table is full at 62.
  for (int i = 0; i < 55; ++i) names.push_back("kw" + std::to_string(i));
  ASSERT_TRUE(flags::FlagSigns(ctx(), names, f_->conn()));
  struct Case {
    const char* op;
    const char* flags;
    bool refused;
    const char* letters1;  // message 1 starts with \Seen
    const char* letters2;  // message 2 with no flag
    // Tells whether a STORE took a letter: the count stays at 61 through the refusals and the
    // removal, and goes to 62 when new1 takes the last one.
    int rows;              // of the letter table afterwards
  } cases[] = {
      // One letter left: two new names are refused, and the flags beside
      // them are not changed either.
      {"+", "\\Flagged new1 new2", true, "S", "", 61},
      {"", "\\Draft new1 new2", true, "S", "", 61},
      // Removing names the folder lacks makes none known.
      {"-", "\\Seen new1 new2", false, "", "", 61},
      {"+", "\\Seen new1", false, "9S", "9S", 62},
      // The pool is full: known names, whatever their case, still do.
      {"+", "KW0 NEW1", false, "9AS", "9AS", 62},
      {"", "new2", true, "9AS", "9AS", 62},
      {"-", "new2 kw0", false, "9S", "9S", 62},
  };
  // All rows work on the same folder, so the letters and the count carry over from one to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + c.flags);
    auto iter = f_->GetStoreIter("1:2", c.op, c.flags, false, false);
    if (c.refused) {
      // The refusal must come from GetStoreIter itself, before there is an iterator that could
      // change a message.
      ASSERT_FALSE(iter);
      EXPECT_TRUE(commerr::Is(iter.error(), vornerrors::ErrImapNoNewKeywords))
          << iter.error().Text();
    } else {
      ASSERT_TRUE(iter) << iter.error().Text();
      while ((*iter)->Next(ctx())) ASSERT_TRUE((*iter)->Val(ctx()));
      EXPECT_FALSE((*iter)->Close(ctx()));
    }
    EXPECT_EQ(Letters(1), c.letters1);
    EXPECT_EQ(Letters(2), c.letters2);
    EXPECT_EQ(TableRows(), c.rows);
  }
  EXPECT_EQ(f_->TakesNewKeywords().value_or(true), false);
}

TEST_F(StoreTest, ExpungedMessageIsSkipped) {
  auto iter = f_->GetStoreIter("1:2", "+", "\\Flagged", false, false);
  ASSERT_TRUE(iter);
  // Removed after the iterator was made, so message 1 is still in its set and Val meets the
  // missing file. It is answered {0, ""}, and message 2 must still get its flag.
  fs::remove(dir_ + "/cur/" + Mid(1) + ":2,S");
  Vals got;
  while ((*iter)->Next(ctx())) {
    auto val = (*iter)->Val(ctx());
    ASSERT_TRUE(val) << val.error().Text();
    got.push_back(*val);
  }
  EXPECT_EQ(got, (Vals{{0, ""}, {2, "FLAGS (\\Flagged)"}}));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
