// SEARCH criteria and the SEARCH iterator over a folder on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/iter_fixture.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "testing/nested_mail.h"
#include "testing/stack.h"
#include "testing/threads.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using Nums = std::vector<uint64_t>;

TEST(SearchTokens, QuotesAndParentheses) {
  struct Case {
    const char* criteria;
    std::vector<std::string> want;
  } cases[] = {
      {"  ", {""}},
      {"(SEEN)", {"(", "SEEN", ")"}},
      {"SUBJECT \"a (b)\"", {"SUBJECT", "\"", "a", "(", "b", ")", "\""}},
      {"\"x\\\"y\"", {"\"", "x\\\"y", "\""}},
      {"A\tB\r\nC", {"A", "B", "C"}},
      {"X \xff", {"X", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchTokens(c.criteria), c.want) << c.criteria;
  }
}

class SearchTest : public IterFixture {
 protected:
  // 1: plain, seen and answered; 2: multipart, unseen; 3: no Date field,
  // flagged, exactly 101 bytes; 4: 100 bytes, deleted. Only 1 has a Subject
  // with three spaces in it.
  void SetUp() override {
    Put(1, kPlain, "RS");
    Put(2, kMultipart, "");
    Put(3,
        "Subject: hello world three\r\nCc: Dee <dee@ex.com>\r\n\r\n" +
            std::string(49, 'x'),
        "F");
    Put(4, "Subject: four a ( b )\r\n\r\n" + std::string(75, 'y'), "T");
    f_ = Open(dir_);
    ASSERT_TRUE(f_);
  }
  std::shared_ptr<folder> f_;
};

TEST_F(SearchTest, Criteria) {
  ASSERT_EQ(fs::file_size(dir_ + "/cur/" + Mid(3) + ":2,F"), 101u);
  ASSERT_EQ(fs::file_size(dir_ + "/cur/" + Mid(4) + ":2,T"), 100u);
  struct Case {
    const char* criteria;
    Nums want;
  } cases[] = {
      {"", {}},
      {"ALL", {1, 2, 3, 4}},
      {"SEEN FOO", {}},
      {"FOO SEEN", {}},
      {"NOT (FOO)", {1, 2, 3, 4}},
      {"NOT FOO", {}},
      {"OR SEEN FOO", {}},
      {"NOT SEEN", {2, 3, 4}},
      {"OR FLAGGED DELETED", {3, 4}},
      {"(OR FLAGGED DELETED) SUBJECT four", {4}},
      {"unseen", {2, 3, 4}},
      {"NEW", {}},  // RECENT UNSEEN: nothing came since the opening
      {"OLD", {1, 2, 3, 4}},
      {"ANSWERED", {1}},
      {"UNANSWERED UNDELETED UNDRAFT", {2, 3}},
      {"UNFLAGGED", {1, 2, 4}},
      {"SUBJECT \"hello   world\"", {3}},
      {"SUBJECT \"a (b)\"", {4}},
      {"SUBJECT \"\"", {1, 2, 3, 4}},
      {"SUBJECT привет", {2}},
      {"FROM ANN@EX", {1}},
      {"TO bob", {1}},
      {"CC dee", {3}},
      {"BCC x", {}},
      {"HEADER cc \"\"", {3}},
      {"HEADER X-None \"\"", {}},
      {"BODY \"secret word\"", {2}},
      {"BODY INNER", {2}},
      {"BODY hidden", {}},
      {"TEXT dee", {3}},
      {"TEXT secret", {2}},
      {"BODY secret BODY inner", {2}},
      {"LARGER 100", {1, 2, 3}},
      {"SMALLER 101", {4}},
      {"SINCE 14-Nov-2023", {1, 2, 3, 4}},
      {"SINCE 15-nov-2023", {}},
      {"ON 14-NOV-2023", {1, 2, 3, 4}},
      {"BEFORE 14-Nov-2023", {}},
      {"SENTSINCE 5-Mar-2024", {1}},
      {"SENTON 05-Mar-2024", {1}},
      {"SENTBEFORE 5-Mar-2024", {}},
      {"NOT SENTSINCE 1-Jan-1970", {2, 3, 4}},
      {"3:5", {3, 4}},
      {"5:3", {3, 4}},
      {"2:*", {2, 3, 4}},
      {"*:2", {2, 3, 4}},
      {"9", {}},
      {"1,3", {1, 3}},
      {"UID 2:3", {2, 3}},
      {"UID *", {4}},
      {"KEYWORD foo", {}},
      {"UNKEYWORD foo", {1, 2, 3, 4}},
      {"KEYWORD \\seen", {1}},
      {"RECENT", {}},
  };
  for (const auto& c : cases) {
    auto [got, err] = Search(*f_, c.criteria);
    EXPECT_EQ(err, "") << c.criteria;
    EXPECT_EQ(got, c.want) << c.criteria;
  }
}

// SUBJECT reads the files once, then the texts the index caches of them.
TEST_F(SearchTest, SubjectFromTheFilesThenFromTheCache) {
  Put(5, "Subject: first\r\nSubject: =?utf-8?Q?Second?=\r\n\r\nx\r\n", "");
  Put(6, "From: a@ex.com\r\n\r\nno subject\r\n", "");
  auto rows = [&] {
    return sql::QueryInt(f_->conn(), "select count(*) from subject")
        .value_or(-1);
  };
  ASSERT_EQ(rows(), 0);
  struct Case {
    const char* criteria;
    Nums want;
  } cases[] = {
      {"SUBJECT \"\"", {1, 2, 3, 4, 5}},  {"SUBJECT SECOND", {5}},
      {"SUBJECT \"first second\"", {}},   {"SUBJECT привет", {2}},
      {"SUBJECT \"hello   world\"", {3}}, {"NOT SUBJECT o", {2, 6}},
  };
  for (const char* pass : {"files", "cache"}) {
    for (const auto& c : cases) {
      auto [got, err] = Search(*f_, c.criteria);
      EXPECT_EQ(err, "") << pass << ": " << c.criteria;
      EXPECT_EQ(got, c.want) << pass << ": " << c.criteria;
    }
    EXPECT_EQ(rows(), 6) << pass;
  }
  ASSERT_FALSE(sql::Exec(f_->conn(),
                         "update subject set text = ? where info_id = 1",
                         std::string("\nzebra")));
  EXPECT_EQ(Search(*f_, "SUBJECT zebra").first, Nums{1});
}

// A first SUBJECT search over many files commits the texts it read a batch
// at a time as it walks, and leaves the last few waiting rather than making
// the next command wait for their write; a nested key hands its texts over
// as well.
TEST_F(IterFixture, SubjectTextsAreWrittenAsTheSearchGoes) {
  constexpr int kCount = 2500;
  for (int n = 1; n <= kCount; ++n) {
    Put(n, fmt::format("Subject: msg {}\r\n\r\nx\r\n", n), "");
  }
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ + "/vorn_info.sqlite3").c_str(), &other,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  auto committed = [&] {
    return sql::QueryInt(other, "select count(*) from subject").value_or(-1);
  };
  auto iter = f->GetSearchIter("NOT SEEN OR SEEN SUBJECT zzz", false);
  ASSERT_TRUE(iter) << iter.error().Text();
  int seen = 0;
  int64_t halfway = -1;
  while ((*iter)->Next(ctx())) {
    auto val = (*iter)->Val(ctx());
    ASSERT_TRUE(val) << val.error().Text();
    EXPECT_EQ(*val, 0u);
    if (++seen == kCount / 2 + 1) halfway = committed();
  }
  const int64_t beforeClose = committed();
  EXPECT_FALSE((*iter)->Close(ctx()));
  EXPECT_GE(halfway, 1000);
  EXPECT_GE(beforeClose, halfway);
  // The rest wait for the next SUBJECT search, which finds every text.
  EXPECT_EQ(Search(*f, "SUBJECT \"msg 2500\"").first, Nums{2500});
  EXPECT_EQ(committed(), kCount);
  sql::Close(other);
}

// BODY and TEXT find the text of every part that BODYSTRUCTURE lists,
// however odd the message, and no message stops a search of the others.
TEST_F(IterFixture, SearchFindsTheTextOfEveryPart) {
  const std::string mixed =
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n";
  Put(1, "From ", "");
  Put(2,
      mixed +
          "\r\nfirst part\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
          "cut short tail",
      "");
  Put(3,
      mixed +
          "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\n"
          "inner words\r\n--o\r\n\r\nouter words\r\n--o--\r\n",
      "");
  Put(4,
      mixed +
          "Content-Type: message/rfc822\r\n\r\nFrom a@b\r\nSubject: in\r\n"
          "\r\ncarried words\r\n--o--\r\n",
      "");
  Put(5, "Content-Type: multipart/mixed\r\n\r\nunbounded words\r\n", "");
  Put(6, kPlain, "");
  // A Content-Type that does not parse keeps its letter case; one that
  // names no type is text/plain.
  Put(7,
      "Content-Type: Multipart/Mixed; boundary=\"x\r\n\r\n"
      "capital words\r\n",
      "");
  Put(8, "Content-Type: garbage\r\n\r\ngarbled words\r\n", "");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  const struct {
    const char* criteria;
    Nums want;
  } cases[] = {
      {"BODY \"from \"", {1}},         {"BODY \"short tail\"", {2}},
      {"BODY \"inner words\"", {3}},   {"BODY \"outer words\"", {3}},
      {"BODY \"carried words\"", {4}}, {"BODY \"unbounded words\"", {5}},
      {"TEXT words", {3, 4, 5, 7, 8}}, {"BODY \"body one\"", {6}},
      {"BODY \"capital words\"", {7}}, {"BODY \"garbled words\"", {8}},
      {"SUBJECT hello", {6}},          {"HEADER Subject \"\"", {6}},
  };
  for (const auto& c : cases) {
    auto [got, err] = Search(*f, c.criteria);
    EXPECT_EQ(err, "") << c.criteria;
    EXPECT_EQ(got, c.want) << c.criteria;
  }
}

TEST_F(SearchTest, UidNumberingAndExpungedTail) {
  EXPECT_EQ(Search(*f_, "UNSEEN", true).first, (Nums{2, 3, 4}));
  fs::remove(dir_ + "/cur/" + Mid(4) + ":2,T");
  EXPECT_EQ(Search(*f_, "UID *", true).first, (Nums{}));
  EXPECT_EQ(Search(*f_, "ALL", true).first, (Nums{1, 2, 3}));
}

TEST_F(SearchTest, KeywordSearchWritesNothing) {
  EXPECT_EQ(Search(*f_, "KEYWORD foo").first, Nums{});
  auto names = flags::FlagNames(ctx(), f_->conn());
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), "foo"), 0);
}

TEST_F(SearchTest, Failures) {
  const char* bad[] = {
      "OR SEEN",    "NOT",       "SUBJECT",          "SUBJECT \"open",
      "(SEEN",      "HEADER cc", "SINCE 2024-02-01", "SINCE 1-Foo-2024",
      "LARGER ten",
  };
  for (const char* criteria : bad) {
    EXPECT_NE(Search(*f_, criteria).second, "") << criteria;
  }
  EXPECT_EQ(Search(*f_, "OR SEEN").second, "invalid search query string");
  EXPECT_EQ(Search(*f_, "SINCE 1-Feb-2024").second, "");
  EXPECT_EQ(Search(*f_, "SINCE 01-feb-2024").second, "");
}

// Parsing and matching at the nesting limit, over a message nested past
// its own limit, stay within half a connection's stack; deeper criteria
// are refused.
TEST_F(IterFixture, SearchDeepNestingWithinHalfAConnectionStack) {
  Put(1, testing::NestedMultiparts(5000), "S");
  Put(2, testing::NestedMultiparts(49), "");
  // Carried messages count as levels too: the leaf is 50 levels down in 3
  // and 5, where BODYSTRUCTURE still lists it, and in an opaque part in 4
  // and 6.
  Put(3, testing::NestedMessages(50), "");
  Put(4, testing::NestedMessages(51), "");
  Put(5, testing::MultipartsInMessages(25), "");
  Put(6, testing::MultipartsInMessages(26), "");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  auto parens = [](int n) {
    return std::string(n, '(') + "SEEN" + std::string(n, ')');
  };
  const int n = 10000;
  std::string nots;
  for (int i = 0; i < n; ++i) nots += "NOT ";
  nots += "SEEN";
  std::string ors;
  for (int i = 0; i < n; ++i) ors += "OR SEEN ";
  ors += "SEEN";
  // The operators mixed, `levels` deep.
  auto mixed = [](int levels) {
    std::string text = "SEEN";
    for (int i = 0; i < levels; ++i) {
      text = i % 3 == 0   ? "NOT " + text
             : i % 3 == 1 ? "(" + text + ")"
                          : "OR ALL " + text;
    }
    return text;
  };
  const std::string deepest = std::string(kMaxSearchDepth, '(') + "BODY leaf" +
                              std::string(kMaxSearchDepth, ')');
  vorn::testing::RunOnStack(vorn::testing::kWalkStack, [&] {
    for (const std::string& criteria :
         {parens(n), parens(kMaxSearchDepth + 1), nots, ors,
          mixed(kMaxSearchDepth + 1)}) {
      EXPECT_EQ(Search(*f, criteria).second, "invalid search query string");
    }
    // The leaf 49 multiparts down is text; 50 down it is in an opaque part.
    EXPECT_EQ(Search(*f, deepest),
              std::make_pair(Nums{2, 3, 5}, std::string()));
    // At the limit, every operator still counts.
    EXPECT_EQ(Search(*f, mixed(kMaxSearchDepth)).second, "");
    EXPECT_EQ(Search(*f, "NOT " + parens(kMaxSearchDepth - 1)),
              std::make_pair(Nums{2, 3, 4, 5, 6}, std::string()));
  });
}

// Enough messages for the files to be matched ahead on worker threads.
class SearchAheadTest : public IterFixture {
 protected:
  static constexpr int kCount = 150;
  // Message n has the Subject "msg n." and, every seventh, "Needle" in
  // its body.
  void SetUp() override {
    for (int n = 1; n <= kCount; ++n) {
      Put(n,
          fmt::format("Subject: msg {}.\r\n\r\nbody {}\r\n", n,
                      n % 7 == 0 ? "with a Needle" : "plain"),
          n % 2 ? "S" : "");
    }
    f_ = Open(dir_);
    ASSERT_TRUE(f_);
  }
  std::shared_ptr<folder> f_;
};

TEST_F(SearchAheadTest, AnswersInOrder) {
  Nums needles, others, unseenNeedles;
  for (uint64_t n = 1; n <= kCount; ++n) {
    (n % 7 == 0 ? needles : others).push_back(n);
    if (n % 7 == 0 && n % 2 == 0) unseenNeedles.push_back(n);
  }
  struct Case {
    const char* criteria;
    Nums want;
  } cases[] = {
      {"BODY needle", needles},
      {"NOT BODY needle", others},
      {"UNSEEN BODY needle", unseenNeedles},
      {"SUBJECT \"msg 140.\"", {140}},
  };
  for (const Case& c : cases) {
    auto [got, err] = Search(*f_, c.criteria);
    EXPECT_EQ(err, "") << c.criteria;
    EXPECT_EQ(got, c.want) << c.criteria;
  }
}

TEST_F(SearchAheadTest, UnreadableMessageFailsInItsPlace) {
  // Message 28's file, now a link to a directory, is no message and cannot
  // be read by a worker; while another connection writes the index, the
  // check cannot drop its row, and the search answers the messages before
  // it, then the failure.
  auto writer = Open(dir_);
  ASSERT_TRUE(writer);
  ASSERT_EQ(sqlite3_exec(writer->conn(), "BEGIN IMMEDIATE", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  fs::remove(dir_ + "/cur/" + Mid(28) + ":2,");
  fs::create_directory_symlink(dir_ + "/tmp", dir_ + "/cur/" + Mid(28) + ":2,");
  auto [got, err] = Search(*f_, "BODY needle");
  EXPECT_EQ(got, (Nums{7, 14, 21}));
  EXPECT_NE(err, "");
  ASSERT_EQ(sqlite3_exec(writer->conn(), "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(SearchAheadTest, ClosingEarlyStopsTheWorkers) {
  auto iter = f_->GetSearchIter("BODY needle", false);
  ASSERT_TRUE(iter);
  ASSERT_TRUE((*iter)->Next(ctx()));
  EXPECT_EQ(*(*iter)->Val(ctx()), 0u);
  EXPECT_FALSE((*iter)->Close(ctx()));
  EXPECT_FALSE((*iter)->Next(ctx()));
}

TEST_F(SearchAheadTest, WithoutThreadsTheCallerMatchesAlone) {
  if (!testing::kCanStarveThreads) GTEST_SKIP() << "sanitizer build";
  // A child forked beside the test's threads could inherit a held lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Nums needles;
  for (uint64_t n = 7; n <= kCount; n += 7) needles.push_back(n);
  auto searchWithoutThreads = [&] {
    testing::StarveThreads();
    if (testing::ThreadStarts()) return 2;
    auto [got, err] = Search(*f_, "BODY needle");
    return got == needles && err.empty() ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(searchWithoutThreads()), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
