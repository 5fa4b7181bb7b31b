// APPEND from a client connection, the quota arithmetic and the message
// operations of the selected folder, over real maildir folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/mbox/mbox_fixture.h"

namespace vorn::mbox {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

using MessagesTest = MBoxFixture;

// Everything refused is refused before the continuation, so no byte of
// the message is read.
TEST_F(MessagesTest, AppendRefusalsComeBeforeTheContinuation) {
  ASSERT_FALSE(vornsettings::FromContext(ctx()).Srv.MsgSizeLimit.Set(ctx(), 1));
  struct Case {
    std::string folder, date, size;
    Error err;
  };
  for (const Case& c : std::vector<Case>{
           {"A/B", "", "1", vornerrors::ErrImapMailboxInvalidName},
           {"Nope", "", "1", vornerrors::ErrImapMailboxNameDoesNotExists},
           {"INBOX", "2024-01-01", "1", vornerrors::ErrImapSyntaxError},
           {"INBOX", "", "12x", vornerrors::ErrImapSyntaxError},
           {"INBOX", "", "-1", vornerrors::ErrImapSyntaxError},
           {"INBOX", "", "", vornerrors::ErrImapSyntaxError},
           {"INBOX", "", "1048577", vornerrors::ErrImapMessageTooBig},
       }) {
    auto result = Append(c.folder, "", c.date, c.size, "");
    ASSERT_FALSE(result) << c.folder << c.date << c.size;
    EXPECT_EQ(commerr::UnTrace(result.error()), c.err) << c.size;
    EXPECT_EQ(replies, "") << c.size;
  }
  EXPECT_THAT(DebugLines(), ::testing::Contains(::testing::HasSubstr(
                                "APPEND: invalid date: 2024-01-01")));
}

// The literal is read in pieces of at most 32768 bytes after one
// continuation, and the rest of its line is consumed with it.
TEST_F(MessagesTest, AppendReadsTheLiteralInPieces) {
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  struct Case {
    size_t size;
    std::vector<size_t> writes;
  };
  Strings literals;
  for (const Case& c :
       std::vector<Case>{{65537, {32768, 32768, 1}}, {32768, {32768}}}) {
    storage_->spy->writes.clear();
    std::string literal = "Subject: " + std::to_string(c.size) + "\r\n\r\n";
    literal.resize(c.size, 'b');
    literals.push_back(literal);
    auto stored = Append("Work", "", "", std::to_string(c.size),
                         literal + "\r\na2 NOOP\r\n");
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_FALSE(*stored);  // not the selected folder
    EXPECT_EQ(replies, "+ Ready for literal data\r\n");
    EXPECT_EQ(storage_->spy->writes, c.writes) << c.size;
    EXPECT_EQ(NextLine(), "a2 NOOP");
  }
  Strings stored;
  for (const auto& name : Files(Cur("Work"))) {
    stored.push_back(Content(Cur("Work") + "/" + name));
  }
  EXPECT_THAT(stored, ::testing::UnorderedElementsAreArray(literals));
  EXPECT_THAT(Files(Tmp("Work")), IsEmpty());

  // An empty literal reads no piece but still the rest of its line, and
  // stores an empty message.
  storage_->spy->writes.clear();
  auto empty = Append("Work", "", "", "0", " \r\na3 NOOP\r\n");
  EXPECT_EQ(replies, "+ Ready for literal data\r\n");
  EXPECT_THAT(storage_->spy->writes, IsEmpty());
  EXPECT_EQ(NextLine(), "a3 NOOP");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_THAT(Files(Tmp("Work")), IsEmpty());
  EXPECT_EQ(Files(Cur("Work")).size(), 3u);
}

TEST_F(MessagesTest, AppendFlagsDateAndCounters) {
  MBox& box = Box();
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  auto stored =
      Append("inbox", "\\Seen  \\Flagged", " 1-Jan-2024 10:00:00 +0300", "14",
             "Subject: x\r\n\r\n\r\n");
  ASSERT_TRUE(stored) << stored.error().Text();
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->Exists, 1u);
  Strings files = Files(Cur("INBOX"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("1704092400.")) << files[0];
  EXPECT_TRUE(files[0].ends_with(":2,SF")) << files[0];
  struct stat st;
  ASSERT_EQ(::stat((Cur("INBOX") + "/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1704092400);
}

// A buffer that fails part way: the rest of the literal is still read and
// dropped, nothing is stored, and the next line is the next command. The
// failure is the server's, not a syntax error of the client.
TEST_F(MessagesTest, AppendThatFailsPartWayDrainsTheLiteral) {
  MBox& box = Box();
  storage_->spy->fail_write = 1;
  auto failed = Append("INBOX", "", "", "65537",
                       std::string(65537, 'm') + "\r\na2 NOOP\r\n");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(commerr::Is(failed.error(), vornerrors::ErrImapSyntaxError));
  EXPECT_THAT(failed.error().Text(), ::testing::HasSubstr("disk full"));
  EXPECT_EQ(replies, "+ Ready for literal data\r\n");
  EXPECT_EQ(storage_->spy->writes, std::vector<size_t>{32768});
  EXPECT_EQ(NextLine(), "a2 NOOP");
  EXPECT_THAT(Files(Cur("INBOX")), IsEmpty());
  EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
  EXPECT_EQ(box.getInfo(ctx(), box.Inbox, true)->Exists, 0u);
}

// A message file that cannot be made, before the continuation: a want of
// descriptors passes on with its errno, for the session to answer as a
// passing shortage; any other failure is the folder's OS error.
TEST_F(MessagesTest, AppendWithoutAMessageFile) {
  Box();
  for (const auto& [errnum, shortage] :
       {std::pair{EMFILE, true}, {ENFILE, true}, {EIO, false}}) {
    SCOPED_TRACE(errnum);
    storage_->spy->fail_new_buffer = errnum;
    auto failed = Append("INBOX", "", "", "1", "");
    ASSERT_FALSE(failed);
    EXPECT_EQ(commerr::OutOfDescriptors(failed.error()), shortage);
    EXPECT_EQ(commerr::Is(failed.error(), vornerrors::ErrImapMailboxOsError),
              !shortage);
    EXPECT_EQ(replies, "");
  }
  EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
}

// A literal that stops coming: the buffer goes, and so does the
// connection, since the rest of the literal must never be read as commands.
TEST_F(MessagesTest, AppendWithATruncatedLiteral) {
  Box();
  helpers::NetReader impatient(*server_, 4096, 300ms);
  std::thread client([&] {
    char buf[64];
    client_->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
    client_->Read(buf);  // the continuation
    client_->WriteString(std::string(40000, 'z'));
  });
  auto failed =
      Box().AppendMessage(ctx(), "INBOX", "", "", "65537", *server_, impatient);
  client.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), vornerrors::ErrImapSyntaxError);
  EXPECT_THAT(Files(Cur("INBOX")), IsEmpty());
  EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
  char buf[16];
  client_->SetReadDeadline(std::chrono::steady_clock::now() + 5s);
  auto end = client_->Read(buf);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), commerr::ErrEOF);
}

TEST_F(MessagesTest, AppendAtTheQuotaIsRefused) {
  SetQuotaMB(1);
  PutMessage("Trash", 1, 1048576);
  auto refused = Append("INBOX", "", "", "1", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), vornerrors::ErrImapUserQuotaExceeded);
  EXPECT_EQ(replies, "");
}

TEST_F(MessagesTest, QuotaArithmetic) {
  PutMessage("INBOX", 1, 1000);
  PutMessage("Trash", 2, 23);
  MBox& box = Box();
  EXPECT_EQ(box.MbUsage(ctx()).value(), 0);  // 1023 bytes
  PutMessage("Work", 3, 1025);
  EXPECT_EQ(box.MbUsage(ctx()).value(), 2);  // 2048 bytes

  EXPECT_EQ(box.GetQuota(ctx()).value(), 0);
  EXPECT_FALSE(box.IsQuotaExceeded(ctx()).value());
  EXPECT_EQ(box.IsQuotaThresholdReached(ctx()).value(),
            std::pair(false, int64_t{0}));
  SetQuotaMB(1);
  storage_->trash_quota = 2;
  EXPECT_EQ(box.GetQuota(ctx()).value(), 1024);
  EXPECT_EQ(box.getTrashAdditionalQuota(ctx()).value(), 3072);
  EXPECT_EQ(box.GetQuotaThreshold(ctx()).value(), 90);

  // Usage and quota of 1024 KB: 921 KB is 89 %, 922 KB is 90 %.
  struct Case {
    int n;
    size_t bytes;  // added to the 2048 already there
    int64_t percent;
    bool reached, exceeded;
  };
  for (const Case& c : std::vector<Case>{
           {4, 921 * 1024 - 2048, 89, false, false},
           {5, 1024, 90, true, false},
           {6, 101 * 1024, 99, true, false},
           {7, 1024, 100, true, true},
       }) {
    PutMessage("F" + std::to_string(c.n), c.n, c.bytes);
    EXPECT_EQ(box.IsQuotaThresholdReached(ctx()).value(),
              std::pair(c.reached, c.percent));
    EXPECT_EQ(box.IsQuotaExceeded(ctx()).value(), c.exceeded) << c.n;
  }
}

TEST_F(MessagesTest, CopyRefusalsAndCopyIntoTheSelectedFolder) {
  PutText("INBOX", 1, "Subject: one\r\n\r\nbody\r\n");
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  struct Case {
    std::string target;
    Error err;
  };
  for (const Case& c : std::vector<Case>{
           {"A/B", vornerrors::ErrImapMailboxInvalidName},
           {"Nope", vornerrors::ErrImapMailboxNameDoesNotExists},
       }) {
    EXPECT_EQ(commerr::UnTrace(box.Copy(ctx(), "1:*", {1}, c.target, false)),
              c.err)
        << c.target;
  }
  // The set is read before the copies come, so each message is copied once.
  ASSERT_FALSE(box.Copy(ctx(), "1:*", {1}, "\"inbox\"", false));
  ASSERT_FALSE(box.Copy(ctx(), "1:*", {1}, "INBOX", false));
  EXPECT_EQ(box.FolderStatus(ctx(), "INBOX", {"MESSAGES"})->Exists, 4u);
}

// The quota of a copy counts bytes: in whole kilobytes per message, each
// copy under 1 KiB would come free. 100 messages of 900 bytes with the
// user at 1,004 of 1,024 KB leave room for 22 of them.
TEST_F(MessagesTest, CopyUnderTheQuotaCountsBytes) {
  const std::string head = "Subject: small\r\n\r\n";
  for (int n = 1; n <= 100; ++n) {
    PutText("INBOX", n, head + std::string(900 - head.size(), 'x'));
  }
  PutMessage("Junk", 101, 1004 * 1024 - 100 * 900);
  SetQuotaMB(1);
  storage_->trash_quota = 1;
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  struct Case {
    std::string set, target;
    bool refused;
    uint64_t work, trash;  // messages after the copy
  };
  for (const Case& c : std::vector<Case>{
           {"1:23", "Work", true, 0, 0},
           {"1:22", "Work", false, 22, 0},
           {"23", "Work", true, 22, 0},         // 680 bytes left
           {"23:100", "Trash", false, 22, 78},  // within the trash allowance
       }) {
    Error err = box.Copy(ctx(), c.set, {}, c.target, false);
    EXPECT_EQ(commerr::UnTrace(err),
              c.refused ? vornerrors::ErrImapUserQuotaExceeded : Error())
        << c.set << " " << err.Text();
    EXPECT_EQ(box.FolderStatus(ctx(), "Work", {"MESSAGES"})->Exists, c.work);
    EXPECT_EQ(box.FolderStatus(ctx(), "Trash", {"MESSAGES"})->Exists, c.trash);
  }
}

TEST_F(MessagesTest, SearchDecodesTheCriteriaByWhatwgLabel) {
  PutText("INBOX", 1, "Subject: other\r\n\r\nbody\r\n");
  PutText("INBOX", 2, "Subject: Привет мир\r\n\r\nbody\r\n");
  MBox& box = Box();
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  auto found = box.Search(ctx(), " koi8-R",
                          "SUBJECT \"\xF0\xD2\xC9\xD7\xC5\xD4\"", false);
  ASSERT_TRUE(found) << found.error().Text();
  std::vector<uint64_t> numbers;
  while ((*found)->Next(ctx())) {
    auto n = (*found)->Val(ctx());
    ASSERT_TRUE(n) << n.error().Text();
    if (*n != 0) numbers.push_back(*n);
  }
  (*found)->Close(ctx());
  EXPECT_THAT(numbers, ElementsAre(2));
  EXPECT_TRUE(box.Search(ctx(), "", "SUBJECT x", true));
  EXPECT_THAT(storage_->spy->searches,
              ElementsAre("SUBJECT \"Привет\"", "SUBJECT x"));
  for (const char* label : {"no-such", "ISOLatinCyrillic", "replacement"}) {
    auto nil = box.Search(ctx(), label, "ALL", false);
    ASSERT_FALSE(nil);
    EXPECT_EQ(commerr::UnTrace(nil.error()).Text(), "charset is nil");
  }
  EXPECT_EQ(storage_->spy->searches.size(), 2u);
}

// FETCH turns items the storage cannot read into a syntax error after a
// debug line and hands other storage failures on; STORE hands the
// storage's iterator on.
TEST_F(MessagesTest, FetchAndStoreOnTheSelectedFolder) {
  PutText("Work", 1, "Subject: one\r\n\r\nbody\r\n");
  MBox& box = Box();
  EXPECT_EQ(commerr::UnTrace(box.Fetch(ctx(), "1", "FLAGS", false).error()),
            ErrNoFolderSelected);
  ASSERT_TRUE(box.SelectFolder(ctx(), "Work", false));
  auto bad = box.Fetch(ctx(), "1", "NOSUCHITEM[", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), vornerrors::ErrImapSyntaxError);
  EXPECT_THAT(DebugLines(), Not(IsEmpty()));
  storage_->spy->fail_fetch = true;
  auto failed = box.Fetch(ctx(), "1", "FLAGS", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(commerr::UnTrace(failed.error()), ErrSpyDisk);
  storage_->spy->fail_fetch = false;

  auto store = box.Store(ctx(), "1", "+", "\\Seen", false, true);
  ASSERT_TRUE(store) << store.error().Text();
  while ((*store)->Next(ctx())) ASSERT_TRUE((*store)->Val(ctx()));
  (*store)->Close(ctx());
  auto fetch = box.Fetch(ctx(), "1", "FLAGS", false);
  ASSERT_TRUE(fetch);
  ASSERT_TRUE((*fetch)->Next(ctx()));
  auto line = (*fetch)->Val(ctx());
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, std::pair(uint64_t{1}, std::string("FLAGS (\\Seen)")));
  (*fetch)->Close(ctx());
  EXPECT_THAT(Files(Cur("Work")), ElementsAre(::testing::EndsWith(":2,S")));
}

TEST_F(MessagesTest, CloseFailuresAreDebugLinesOnly) {
  MBox& box = Box();
  storage_->spy->fail_inbox_close = true;
  ASSERT_FALSE(box.Close(ctx()));
  EXPECT_THAT(DebugLines(), ElementsAre(::testing::HasSubstr("close failed")));
  EXPECT_FALSE(box.Inbox);
}

}  // namespace
}  // namespace vorn::mbox
