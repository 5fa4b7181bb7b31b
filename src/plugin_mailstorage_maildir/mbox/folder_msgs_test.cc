#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using commerr::Error;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

const vorntypes::Time kDate =
    vorntypes::Time(1700000000s) + std::chrono::nanoseconds(123456789);

std::string Message(const std::string& subject, size_t body_bytes = 4) {
  return "From: a@ex.com\r\nSubject: " + subject + "\r\n\r\n" +
         std::string(body_bytes, 'x') + "\r\n";
}

class FolderMsgsTest : public FolderFixture {
 protected:
  // Stores `text` with `flags` in `f` as the callers do; answers the MID.
  std::string Append(folder& f, const std::string& text, const Names& flags,
                     vorntypes::Time date = kDate) {
    auto rw = f.GetReaderWriterForNewMessage();
    EXPECT_TRUE(rw) << rw.error().Text();
    if (!rw) return "";
    EXPECT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
    (*rw)->SetFlags(flags);
    auto mid = f.AddMsg(*rw, date);
    EXPECT_TRUE(mid) << mid.error().Text();
    EXPECT_FALSE((*rw)->Close());
    return mid ? *mid : "";
  }

  // The records of `set` (sequence numbers), ascending.
  static std::vector<vorntypes::ImapMsgInfo> Infos(const context::Context& ctx,
                                                   folder& f,
                                                   const std::string& set,
                                                   bool uid = false) {
    std::vector<vorntypes::ImapMsgInfo> out;
    auto iter = newInfoIter(ctx, set, f, uid);
    EXPECT_TRUE(iter);
    while (iter && (*iter)->Next()) out.push_back((*iter)->Val());
    return out;
  }

  static Names CurNames(const folder& f) {
    Names names;
    for (const auto& e : fs::directory_iterator(f.path() + "/cur")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FolderMsgsTest, AppendStoresFileRowTextsAndInternalDate) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string text = Message("hello");
  std::string mid = Append(*inbox, text, {"\\Seen", "\\Answered"});
  EXPECT_TRUE(
      std::regex_match(mid, std::regex("1700000000\\.123456789-[0-9a-f]{32}")))
      << mid;
  std::string path = inbox->path() + "/cur/" + mid + ":2,SR";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(Mode(path), 0600u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_TRUE(fs::is_empty(inbox->path() + "/tmp"));

  auto row = info::GetInfo(ctx(), mid, path, inbox->conn());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Time, 1700000000);
  EXPECT_EQ(row->Size, static_cast<int64_t>(text.size()));
  auto envelope = msg::GetMsgEnvelope(ctx(), row->Uid, inbox->conn());
  ASSERT_TRUE(envelope && *envelope);
  EXPECT_NE((*envelope)->find("\"hello\""), std::string::npos) << **envelope;
  auto structure = msg::GetMsgStruct(ctx(), row->Uid, inbox->conn());
  ASSERT_TRUE(structure && *structure);

  // Letters follow the order of the flag list.
  std::string other = Append(*inbox, text, {"\\Answered", "\\Seen"});
  EXPECT_TRUE(fs::exists(inbox->path() + "/cur/" + other + ":2,RS"));
  auto infos = Infos(ctx(), *inbox, "1:*");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].Uid, infos[0].Uid + 1);
}

// A message above the sizes that send its pages on to the disk as they
// arrive and sync it beside its parse, written in the pieces APPEND reads,
// is stored whole, with texts of the whole message.
TEST_F(FolderMsgsTest, LargeAppendIsStoredWholeWithItsTexts) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string text = "From: a@ex.com\r\nSubject: large\r\n\r\n";
  for (int line = 0; text.size() < (3u << 20); ++line) {
    text += fmt::format("line {:07d} of the body\r\n", line);
  }
  auto rw = inbox->GetReaderWriterForNewMessage();
  ASSERT_TRUE(rw);
  constexpr size_t kPiece = 32768;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    std::span<const char> piece(text.data() + at,
                                std::min(kPiece, text.size() - at));
    ASSERT_EQ((*rw)->Write(piece).value_or(0), piece.size());
  }
  auto mid = inbox->AddMsg(*rw, kDate);
  ASSERT_TRUE(mid) << mid.error().Text();
  EXPECT_FALSE((*rw)->Close());
  std::string path = inbox->path() + "/cur/" + *mid + ":2,";
  std::ifstream in(path, std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
  EXPECT_TRUE(stored == text) << stored.size() << " of " << text.size();
  auto row = info::GetInfo(ctx(), *mid, path, inbox->conn());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Size, static_cast<int64_t>(text.size()));
  auto envelope = msg::GetMsgEnvelope(ctx(), row->Uid, inbox->conn());
  ASSERT_TRUE(envelope && *envelope);
  EXPECT_NE((*envelope)->find("\"large\""), std::string::npos);
  auto structure = msg::GetMsgStruct(ctx(), row->Uid, inbox->conn());
  ASSERT_TRUE(structure && *structure);
  // The body's size in the structure is that of the whole file's body.
  const size_t body = text.size() - text.find("\r\n\r\n") - 4;
  EXPECT_NE((*structure)->Full.find(" " + std::to_string(body) + " "),
            std::string::npos)
      << (*structure)->Full;
  EXPECT_TRUE(fs::is_empty(inbox->path() + "/tmp"));
}

// The stored number map: an append keeps a valid map valid, with the new
// message last; a map already stale stays stale, as no check rewrites all
// its rows (its pair says that it is stale).
TEST_F(FolderMsgsTest, AppendKeepsAValidNumberMapValid) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto map = [&] {
    std::vector<std::pair<int64_t, int64_t>> rows;
    EXPECT_FALSE(sql::QueryRows(inbox->conn(),
                                "select num, uid from num_uid_map order by num",
                                [&](const sqlitedb::Run& run) {
                                  rows.emplace_back(*run.Int(0), *run.Int(1));
                                  return true;
                                }));
    return rows;
  };
  auto valid = [&] {
    auto count = msg::MsgCount(ctx(), inbox->conn());
    auto next = uids::UidNext(ctx(), inbox->conn());
    return numUidCache::IsNumUidMapCacheValid(ctx(), *count, *next,
                                              inbox->conn())
        .value();
  };
  for (const char* subject : {"a", "b", "c"})
    Append(*inbox, Message(subject), {});
  EXPECT_TRUE(valid());
  EXPECT_THAT(map(),
              ElementsAre(std::pair(1, 1), std::pair(2, 2), std::pair(3, 3)));

  // Expunged as EXPUNGE does: the file, then the row.
  auto first = Infos(ctx(), *inbox, "1")[0];
  ASSERT_TRUE(fs::remove(first.Params["path"]));
  ASSERT_FALSE(info::DelInfo(ctx(), first.Mid, inbox->conn()));
  Append(*inbox, Message("d"), {});
  EXPECT_FALSE(valid());
  ASSERT_FALSE(inbox->Close());
  inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  ASSERT_FALSE(inbox->Repair());
  EXPECT_FALSE(valid());
  EXPECT_THAT(map(), ElementsAre(std::pair(2, 2), std::pair(3, 3)));
}

// A crash at any moment of a store must not leave a row without its file:
// every commit of the store finds the message's file in cur/ already.
TEST_F(FolderMsgsTest, AppendCommitsNoRowBeforeItsFile) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  struct Seen {
    std::string cur;
    std::vector<size_t> files;
  } seen{inbox->path() + "/cur", {}};
  sqlite3_commit_hook(
      inbox->conn(),
      [](void* arg) {
        auto* s = static_cast<Seen*>(arg);
        s->files.push_back(static_cast<size_t>(std::distance(
            fs::directory_iterator(s->cur), fs::directory_iterator())));
        return 0;
      },
      &seen);
  Append(*inbox, Message("a"), {"\\Seen"});
  sqlite3_commit_hook(inbox->conn(), nullptr, nullptr);
  EXPECT_THAT(seen.files, ElementsAre(1u));
  EXPECT_EQ(msg::MsgCount(ctx(), inbox->conn()).value_or(0), 1u);
}

// The index's commits do not wait for the disk, so a crash of the machine
// may take back those since the last one that did; the message files stay.
// Played here by copying the index at such a commit and putting the copy
// back after more stores and an expunge. A crash of the process alone takes
// back nothing.
TEST_F(FolderMsgsTest, NoUidIsGivenTwiceAfterACrashTookBackCommits) {
  struct Case {
    const char* name;
    bool lostCommits;  // the machine crashed, not only the process
  };
  for (const Case& c : {Case{"machine", true}, Case{"process", false}}) {
    SCOPED_TRACE(c.name);
    auto inbox = OpenInbox();
    ASSERT_TRUE(inbox);
    const std::string index = inbox->path() + "/" + std::string(kInfoDBName);
    const std::string copy = root_ + "/index-copy";
    // The first store makes room for UIDs, with a commit that waits.
    Append(*inbox, Message("a"), {});
    sqlite3* to = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &to), SQLITE_OK);
    sqlite3_backup* backup =
        sqlite3_backup_init(to, "main", inbox->conn(), "main");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
    // It was made in a boot before the crash.
    EXPECT_EQ(sqlite3_exec(to, "update uid_bound set boot = 'an-earlier-boot'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(to);

    Append(*inbox, Message("b"), {});
    Append(*inbox, Message("c"), {});
    auto b = Infos(ctx(), *inbox, "2")[0];
    ASSERT_TRUE(fs::remove(b.Params["path"]));
    ASSERT_FALSE(info::DelInfo(ctx(), b.Mid, inbox->conn()));
    // Named before the others, by its date.
    Append(*inbox, Message("d"), {}, kDate - 24h);
    std::map<uint64_t, std::string> given;
    for (const auto& info : Infos(ctx(), *inbox, "1:*")) {
      given[info.Uid] = info.Mid;
    }
    given[b.Uid] = b.Mid;
    ASSERT_EQ(given.size(), 4u);

    ASSERT_FALSE(inbox->Close());
    forgetFolder(inbox->path());
    if (c.lostCommits) {
      for (const char* end : {"", "-wal", "-shm"}) fs::remove(index + end);
      fs::copy_file(copy, index);
    }
    fs::remove(copy);
    inbox = OpenInbox();
    ASSERT_TRUE(inbox);

    // Every file once; no UID given before now names another message.
    std::map<std::string, uint64_t> now;
    for (const auto& info : Infos(ctx(), *inbox, "1:*")) {
      EXPECT_TRUE(now.emplace(info.Mid, info.Uid).second) << info.Mid;
      auto before = given.find(info.Uid);
      if (before != given.end()) {
        EXPECT_EQ(before->second, info.Mid);
      }
      EXPECT_LT(info.Uid, uids::UidNext(ctx(), inbox->conn()).value_or(0));
    }
    EXPECT_EQ(now.size(), 3u);
    EXPECT_FALSE(now.contains(b.Mid));
    if (!c.lostCommits) {
      // Nothing moved.
      for (const auto& [mid, uid] : now) EXPECT_EQ(given[uid], mid);
      EXPECT_EQ(uids::UidNext(ctx(), inbox->conn()).value_or(0), 5u);
    }
    ASSERT_FALSE(inbox->Close());
    forgetFolder(inbox->path());
    fs::remove_all(inbox->path());
  }
}

TEST_F(FolderMsgsTest, FailedAppendLeavesNoRowBehind) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto rw = inbox->GetReaderWriterForNewMessage();
  ASSERT_TRUE(rw);
  std::string text = Message("lost");
  ASSERT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
  fs::remove_all(inbox->path() + "/cur");
  auto mid = inbox->AddMsg(*rw, kDate);
  ASSERT_FALSE(mid);
  EXPECT_EQ(msg::MsgCount(ctx(), inbox->conn()).value_or(99), 0u);
  EXPECT_FALSE((*rw)->Destroy());
  EXPECT_TRUE(fs::is_empty(inbox->path() + "/tmp"));
}

// A store under a name the folder holds, whether by its row or only by its
// file (a crash before the row), keeps the one copy and leaves no buffer.
TEST_F(FolderMsgsTest, AddMsgOnceStoresANameOnce) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto store = [&](const std::string& mid) -> commerr::Result<std::string> {
    auto rw = inbox->GetReaderWriterForNewMessage();
    EXPECT_TRUE(rw);
    if (!rw) return commerr::Fail(commerr::New("no buffer"));
    std::string text = Message(mid);
    EXPECT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
    auto added = inbox->AddMsgOnce(*rw, kDate, mid);
    if (!added) {
      EXPECT_FALSE((*rw)->Destroy());
    }
    EXPECT_FALSE((*rw)->Close());
    return added;
  };
  EXPECT_EQ(store("1600000000.0-q1"), "1600000000.0-q1");
  EXPECT_EQ(store("1600000000.0-q1"), "1600000000.0-q1");
  // The row of a file stored by a try cut short is missing.
  std::ofstream(inbox->path() + "/cur/1600000001.0-q2:2,") << Message("q2");
  EXPECT_EQ(store("1600000001.0-q2"), "1600000001.0-q2");
  EXPECT_THAT(CurNames(*inbox),
              ElementsAre("1600000000.0-q1:2,", "1600000001.0-q2:2,"));
  auto infos = Infos(ctx(), *inbox, "1:*");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Mid, "1600000000.0-q1");
  EXPECT_EQ(infos[1].Mid, "1600000001.0-q2");
  // The name, not the time of the store, is the internal date.
  EXPECT_EQ(inbox->GetMsgTime(infos[0]).value_or(vorntypes::Time()),
            vorntypes::Time(1600000000s));

  // In a batch the first store's file is still held in tmp/, unflushed,
  // when the name comes again: one file, in cur/ once the batch ends.
  inbox->BeginBatch();
  EXPECT_EQ(store("1600000002.0-q3"), "1600000002.0-q3");
  EXPECT_EQ(store("1600000002.0-q3"), "1600000002.0-q3");
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox->path() + "/tmp"),
                          fs::directory_iterator()),
            1);
  EXPECT_EQ(CurNames(*inbox).size(), 2u);
  ASSERT_FALSE(inbox->EndBatch());
  EXPECT_EQ(CurNames(*inbox).size(), 3u);
  EXPECT_EQ(Infos(ctx(), *inbox, "1:*").size(), 3u);

  for (const std::string bad :
       {"", "../1700000000.0-x", "1700000000.0-x:2,S", "no-time"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(store(bad));
  }
  EXPECT_EQ(CurNames(*inbox).size(), 3u);
  EXPECT_TRUE(fs::is_empty(inbox->path() + "/tmp"));
}

TEST_F(FolderMsgsTest, NewBufferFailsWithoutTmp) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  fs::remove_all(inbox->path() + "/tmp");
  auto rw = inbox->GetReaderWriterForNewMessage();
  ASSERT_FALSE(rw);
  EXPECT_EQ(commerr::Errno(rw.error()), ENOENT) << rw.error().Text();
}

TEST_F(FolderMsgsTest, FlagChangesRenameWithSortedLetters) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string mid = Append(*inbox, Message("f"), {"\\Seen", "\\Answered"});
  auto info = Infos(ctx(), *inbox, "1")[0];
  std::string dir = inbox->path() + "/cur/";

  struct Step {
    const char* op;
    Names names;
    int64_t changed;
    std::string letters;
    Names after;
  } steps[] = {
      {"add", {"\\Flagged"}, 1, "FRS", {"\\Flagged", "\\Answered", "\\Seen"}},
      // Names match without regard to case; nothing to do.
      {"add",
       {"\\seen", "\\FLAGGED"},
       0,
       "FRS",
       {"\\Flagged", "\\Answered", "\\Seen"}},
      {"set",
       {"\\Answered", "\\Flagged", "\\Seen"},
       0,
       "FRS",
       {"\\Flagged", "\\Answered", "\\Seen"}},
      {"set", {"\\Seen", "\\deleted"}, 3, "ST", {"\\Seen", "\\Deleted"}},
      // A keyword never seen before takes the first free letter.
      {"add", {"Work"}, 1, "AST", {"Work", "\\Seen", "\\Deleted"}},
      {"del", {"\\Deleted", "\\Draft"}, 1, "AS", {"Work", "\\Seen"}},
      {"del", {"\\Answered"}, 0, "AS", {"Work", "\\Seen"}},
      {"set", {}, 2, "", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " -> " + s.letters);
    auto got =
        std::string(s.op) == "add"   ? inbox->addFlagNamesToMsg(info, s.names)
        : std::string(s.op) == "del" ? inbox->delFlagNamesFromMsg(info, s.names)
                                     : inbox->setMsgFlagNames(info, s.names);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->changed, s.changed);
    EXPECT_EQ(got->names, s.after);
    EXPECT_EQ(info.Params["path"], dir + mid + ":2," + s.letters);
    EXPECT_THAT(CurNames(*inbox), ElementsAre(mid + ":2," + s.letters));
    auto read = inbox->getMsgFlagNames(info);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, s.after);
  }

  // A file another session renamed is followed; one it removed fails the
  // change as gone.
  vorntypes::ImapMsgInfo stale = info;
  ASSERT_TRUE(inbox->addFlagNamesToMsg(info, {"\\Seen"}));
  auto followed = inbox->addFlagNamesToMsg(stale, {"\\Flagged"});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->names, (Names{"\\Flagged", "\\Seen"}));
  EXPECT_EQ(stale.Params["path"], dir + mid + ":2,FS");
  std::filesystem::remove(stale.Params["path"]);
  auto gone = inbox->addFlagNamesToMsg(stale, {"\\Deleted"});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(commerr::Is(gone.error(), errMsgGone));
  stale.Params.erase("path");
  auto none = inbox->getMsgFlagNames(stale);
  ASSERT_FALSE(none);
  EXPECT_TRUE(commerr::Is(none.error(), ErrEmptyPath));
}

TEST_F(FolderMsgsTest, ExpungeAnswersNumbersAsReported) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto none = inbox->ExpungeReturnNums();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  for (int i = 1; i <= 12; ++i) {
    Append(*inbox, Message(std::to_string(i)), {"\\Seen"});
  }
  auto infos = Infos(ctx(), *inbox, "3,4,7,11");
  ASSERT_EQ(infos.size(), 4u);
  for (auto& info : infos) {
    ASSERT_TRUE(inbox->addFlagNamesToMsg(info, {"\\Deleted"}));
  }
  auto nums = inbox->ExpungeReturnNums();
  ASSERT_TRUE(nums) << nums.error().Text();
  EXPECT_THAT(*nums, ElementsAre(3, 3, 5, 8));
  EXPECT_EQ(CurNames(*inbox).size(), 8u);
  EXPECT_EQ(*inbox->GetCurrentMsgCount(), 8u);
  for (const auto& info : infos) {
    EXPECT_TRUE(Infos(ctx(), *inbox, std::to_string(info.Uid), true).empty());
  }
  auto again = inbox->ExpungeReturnNums();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(FolderMsgsTest, InternalDateIsTheWholeSecondsOfTheName) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  vorntypes::ImapMsgInfo a{.Mid = "1700000000.1-x"};
  vorntypes::ImapMsgInfo b{.Mid = "1700000000.999999999-y"};
  EXPECT_EQ(*inbox->GetMsgTime(a), vorntypes::Time(1700000000s));
  EXPECT_EQ(*inbox->GetMsgTime(b), vorntypes::Time(1700000000s));
  EXPECT_FALSE(inbox->GetMsgTime({.Mid = "x.1-y"}));
}

TEST_F(FolderMsgsTest, BuffersAndViewsOfStoredMessages) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string text = Message("view");
  Append(*inbox, text, {"\\Flagged"});
  auto info = Infos(ctx(), *inbox, "1")[0];
  auto rw = inbox->GetMsgReaderWriter(info);
  ASSERT_TRUE(rw);
  EXPECT_EQ((*rw)->GetFlags(), Names{"\\Flagged"});
  EXPECT_EQ(*(*rw)->ReadAll(), text);
  EXPECT_FALSE((*rw)->Close());

  auto fetch = inbox->GetFetchImapMessage(info);
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->GetInfo().Uid, info.Uid);
  EXPECT_FALSE(fetch->Close());
  auto search = inbox->GetSearchImapMessage(info);
  ASSERT_TRUE(search);
  EXPECT_FALSE((*search)->Close());

  // A file that has gone is not made again.
  fs::remove(info.Params["path"]);
  EXPECT_FALSE(inbox->GetMsgReaderWriter(info));
  EXPECT_FALSE(fs::exists(info.Params["path"]));
  EXPECT_EQ(inbox->GetFetchImapMessage(info), nullptr);
  EXPECT_FALSE(inbox->GetSearchImapMessage(info));
  info.Params.clear();
  EXPECT_EQ(inbox->GetFetchImapMessage(info), nullptr);
  auto empty = inbox->GetSearchImapMessage(info);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(commerr::Is(empty.error(), ErrEmptyPath));
}

TEST_F(FolderMsgsTest, CopyKeepsFlagsAndDateWithNewNameAndUid) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string text = Message("copy");
  std::string mid = Append(*inbox, text, {"\\Seen", "Work"});
  auto target = inbox->GetFolder("Archive");
  ASSERT_TRUE(target);
  auto archive = std::static_pointer_cast<folder>(*target);
  Append(*archive, Message("there"), {});  // the copy gets UID 2

  ASSERT_FALSE(inbox->CopyTo("1", {1}, 0, 0, 0, *target, false));
  auto copies = Infos(ctx(), *archive, "2");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].Uid, 2u);
  EXPECT_NE(copies[0].Mid, mid);
  EXPECT_EQ(*archive->GetMsgTime(copies[0]), vorntypes::Time(1700000000s));
  EXPECT_EQ(*archive->getMsgFlagNames(copies[0]), (Names{"\\Seen", "Work"}));
  auto rw = archive->GetMsgReaderWriter(copies[0]);
  ASSERT_TRUE(rw);
  EXPECT_EQ(*(*rw)->ReadAll(), text);
  EXPECT_FALSE((*rw)->Close());
  // The source stays.
  EXPECT_EQ(Infos(ctx(), *inbox, "1:*").size(), 1u);
  // An empty selection copies nothing and succeeds.
  EXPECT_FALSE(inbox->CopyTo("5", {}, 0, 0, 0, *target, true));
  EXPECT_EQ(*archive->GetCurrentMsgCount(), 2u);
}

// The quota is decided in bytes over the whole set, before the first copy.
TEST_F(FolderMsgsTest, CopyUnderQuotaWithTrashAllowance) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  Append(*inbox, Message("a", 1536), {});
  Append(*inbox, Message("b", 1536), {});
  const int64_t set = 2 * static_cast<int64_t>(Message("a", 1536).size());
  constexpr int64_t kQuota = 100000;
  struct Case {
    const char* name;
    const char* dest;
    int64_t quota, usage, trash;
    bool refused;
  } cases[] = {
      {"no limit", "Archive", 0, 5 * kQuota, 0, false},
      {"ends a byte below", "Archive", kQuota, kQuota - set - 1, 0, false},
      {"would reach the quota", "Archive", kQuota, kQuota - set, 0, true},
      {"at the quota", "Archive", kQuota, kQuota, 10 * kQuota, true},
      {"trash within its allowance", "Trash", kQuota, kQuota, kQuota + set + 1,
       false},
      {"trash allowance reached", "Trash", kQuota, kQuota, kQuota + set, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = inbox->GetFolder(c.dest);
    ASSERT_TRUE(target);
    const uint64_t before = *(*target)->GetCurrentMsgCount();
    const int64_t used = *(*target)->GetUsage();
    Error err =
        inbox->CopyTo("1:*", {1, 2}, c.quota, c.usage, c.trash, *target, false);
    if (c.refused) {
      EXPECT_TRUE(commerr::Is(err, vornerrors::ErrImapUserQuotaExceeded))
          << err.Text();
      EXPECT_EQ(*(*target)->GetCurrentMsgCount(), before);
      EXPECT_EQ(*(*target)->GetUsage(), used);
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(*(*target)->GetCurrentMsgCount(), before + 2);
      EXPECT_EQ(*(*target)->GetUsage(), used + set);
    }
    ASSERT_FALSE((*target)->Close());
  }
}

// A message the caller names that has gone from the folder fails the copy
// before anything is copied, though the others are there.
TEST_F(FolderMsgsTest, CopyOfANamedMessageThatHasGoneCopiesNothing) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  for (const char* subject : {"a", "b", "c"}) {
    Append(*inbox, Message(subject), {});
  }
  auto target = inbox->GetFolder("Archive");
  ASSERT_TRUE(target);
  // Another session expunged UID 2; the caller still names it.
  fs::remove(Infos(ctx(), *inbox, "2")[0].Params["path"]);
  struct Case {
    const char* set;
    std::vector<uint64_t> named;
    bool uid;
  } cases[] = {
      {"1:3", {1, 2, 3}, true},
      {"2", {2}, true},
      {"1:2", {1, 2, 3}, false},  // sequence numbers of the folder as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Error err = inbox->CopyTo(c.set, c.named, 0, 0, 0, *target, c.uid);
    EXPECT_TRUE(commerr::Is(err, vornerrors::ErrImapMessageExpunged))
        << err.Text();
    EXPECT_EQ(*(*target)->GetCurrentMsgCount(), 0u);
    EXPECT_TRUE(fs::is_empty(inbox_ + "/.Archive/cur"));
  }
  // Named as the folder holds them now, the others are copied.
  EXPECT_FALSE(inbox->CopyTo("1:*", {1, 3}, 0, 0, 0, *target, true));
  EXPECT_EQ(*(*target)->GetCurrentMsgCount(), 2u);
}

// Without the target's tmp/ only a copy that must be written fails: a
// linked one needs no file of its own. The copy linked before a failing one
// is taken back.
TEST_F(FolderMsgsTest, CopyFailureIsAnOsErrorAndTakesBackEarlierCopies) {
  for (bool linkable : {true, false}) {
    SCOPED_TRACE(linkable ? "linked" : "written");
    inbox_ = fmt::format("{}/{}/{}/.maildir", root_, kDomain, linkable);
    auto inbox = OpenInbox();
    ASSERT_TRUE(inbox);
    Append(*inbox, Message("a"), {});
    std::string mid = Append(*inbox, Message("b"), {});
    if (!linkable) {
      // Another time than its internal date: the copy is written.
      const std::string path = inbox_ + "/cur/" + mid + ":2,";
      struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }
    auto target = inbox->GetFolder("Archive");
    ASSERT_TRUE(target);
    auto archive = std::static_pointer_cast<folder>(*target);
    fs::remove_all(inbox_ + "/.Archive/tmp");
    Error err = inbox->CopyTo("1:2", {1, 2}, 0, 0, 0, *target, false);
    if (linkable) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_TRUE(commerr::Is(err, vornerrors::ErrImapMailboxOsError))
          << err.Text();
    }
    EXPECT_EQ(*archive->GetCurrentMsgCount(), linkable ? 2u : 0u);
    EXPECT_EQ(CurNames(*archive).size(), linkable ? 2u : 0u);
    ASSERT_FALSE(archive->Close());
    ASSERT_FALSE(inbox->Close());
  }
}

// A copy is a second name of its source's file when it can be; otherwise
// its bytes are written. Either way it is a message of its own: a flag
// change or an expunge of one leaves the other as it was, and the target
// counts its size.
TEST_F(FolderMsgsTest, CopyLinksTheSourceFileOrWritesItWhenItCannot) {
  char shm_tmpl[] = "/dev/shm/vorn-copy-XXXXXX";
  const std::string shm = ::mkdtemp(shm_tmpl) ? shm_tmpl : "";
  struct Case {
    const char* name;
    bool linked;
    bool other_time;  // the source file's time is not its internal date
    bool other_fs;    // the target is on another file system
  } cases[] = {
      {"same file system and time", true, false, false},
      {"another time", false, true, false},
      {"another file system", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inbox_ = fmt::format("{}/{}/{}/.maildir", root_, kDomain, c.name);
    auto inbox = OpenInbox();
    ASSERT_TRUE(inbox);
    const std::string text = Message("linked", 3000);
    Append(*inbox, text, {"\\Seen", "Work"});
    auto source = Infos(ctx(), *inbox, "1")[0];
    if (c.other_time) {
      struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(::utimes(source.Params["path"].c_str(), times), 0);
    }
    if (c.other_fs) {
      ASSERT_FALSE(shm.empty());
      struct stat here, there;
      ASSERT_EQ(::stat(inbox_.c_str(), &here), 0);
      ASSERT_EQ(::stat(shm.c_str(), &there), 0);
      if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is local";
      fs::remove_all(inbox_ + "/.Archive");
      fs::create_directory(shm + "/.Archive");
      fs::create_directory_symlink(shm + "/.Archive", inbox_ + "/.Archive");
    }
    auto target = inbox->GetFolder("Archive");
    ASSERT_TRUE(target) << target.error().Text();
    auto archive = std::static_pointer_cast<folder>(*target);
    ASSERT_FALSE(inbox->CopyTo("1", {1}, 0, 0, 0, *target, false));
    auto copies = Infos(ctx(), *archive, "1:*");
    ASSERT_EQ(copies.size(), 1u);
    auto copy = copies[0];

    struct stat from, to;
    ASSERT_EQ(::stat(source.Params["path"].c_str(), &from), 0);
    ASSERT_EQ(::stat(copy.Params["path"].c_str(), &to), 0);
    EXPECT_EQ(from.st_ino == to.st_ino && from.st_dev == to.st_dev, c.linked);
    EXPECT_EQ(to.st_nlink, c.linked ? 2u : 1u);
    EXPECT_EQ(to.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(*archive->GetMsgTime(copy), vorntypes::Time(1700000000s));
    EXPECT_EQ(*archive->GetUsage(), static_cast<int64_t>(text.size()));

    // Flags change on either side alone.
    ASSERT_TRUE(inbox->addFlagNamesToMsg(source, {"\\Deleted"}));
    ASSERT_TRUE(archive->delFlagNamesFromMsg(copy, {"\\Seen"}));
    EXPECT_THAT(*inbox->getMsgFlagNames(source),
                UnorderedElementsAre("Work", "\\Seen", "\\Deleted"));
    EXPECT_EQ(*archive->getMsgFlagNames(copy), (Names{"Work"}));
    // The source expunged, the copy reads as before.
    auto expunged = inbox->ExpungeReturnNums();
    ASSERT_TRUE(expunged);
    EXPECT_THAT(*expunged, ElementsAre(1u));
    auto rw = archive->GetMsgReaderWriter(copy);
    ASSERT_TRUE(rw);
    EXPECT_EQ(*(*rw)->ReadAll(), text);
    EXPECT_FALSE((*rw)->Close());
    ASSERT_FALSE(archive->Close());
    ASSERT_FALSE(inbox->Close());
  }
  if (!shm.empty()) fs::remove_all(shm);
}

// A copy of many messages is one batch; each copy keeps its message's
// text and flags. A failure midway takes back the copies made before it,
// linked or written (the written ones partly moved into cur/, partly held
// in tmp/), so the target holds no file, row or usage of them.
TEST_F(FolderMsgsTest, CopyOfManyIsCompleteAndAFailureMidwayLeavesNothing) {
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "written");
    inbox_ = fmt::format("{}/{}/{}/.maildir", root_, kDomain, linked);
    auto inbox = OpenInbox();
    ASSERT_TRUE(inbox);
    const Names kinds[] = {{}, {"\\Seen"}, {"\\Flagged", "Work"}};
    constexpr size_t kCount = 200;
    inbox->BeginBatch();
    for (size_t k = 0; k < kCount; ++k) {
      Append(*inbox, Message(fmt::format("m{}", k)), kinds[k % 3]);
    }
    ASSERT_FALSE(inbox->EndBatch());
    if (!linked) {
      // Another time than their internal date: the copies are written.
      for (const auto& info : Infos(ctx(), *inbox, "1:*")) {
        struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimes(info.Params.at("path").c_str(), times), 0);
      }
    }
    // What each message of `f` holds, in order: its text and flag names.
    auto contents = [&](folder& f) {
      Names out;
      for (const auto& info : Infos(ctx(), f, "1:*")) {
        auto rw = f.GetMsgReaderWriter(info);
        EXPECT_TRUE(rw);
        if (!rw) continue;
        out.push_back(fmt::format("{} {}", *(*rw)->ReadAll(),
                                  fmt::join(*f.getMsgFlagNames(info), ",")));
        EXPECT_FALSE((*rw)->Close());
      }
      return out;
    };
    const Names sources = contents(*inbox);
    ASSERT_EQ(sources.size(), kCount);

    auto target = inbox->GetFolder("Archive");
    ASSERT_TRUE(target);
    auto archive = std::static_pointer_cast<folder>(*target);
    ASSERT_FALSE(inbox->CopyTo("1:*", {}, 0, 0, 0, *target, false));
    EXPECT_EQ(contents(*archive), sources);
    EXPECT_EQ(CurNames(*archive).size(), kCount);
    struct stat st;
    ASSERT_EQ(::stat(msgPath(Infos(ctx(), *archive, "1")[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, linked ? 2u : 1u);

    // The 101st message's file, now a link, can no longer be read, and its
    // row cannot go while another connection writes the index.
    auto broken = Infos(ctx(), *inbox, "101");
    ASSERT_EQ(broken.size(), 1u);
    const std::string path = broken[0].Params["path"];
    auto writer = Open(inbox_);
    ASSERT_TRUE(writer);
    sqlite3* locked = writer->conn();
    ASSERT_EQ(
        sqlite3_exec(locked, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    fs::remove(path);
    fs::create_directory_symlink(inbox_ + "/cur", path);
    auto other = inbox->GetFolder("Junk");
    ASSERT_TRUE(other);
    EXPECT_TRUE(inbox->CopyTo("1:*", {}, 0, 0, 0, *other, false));
    ASSERT_EQ(sqlite3_exec(locked, "COMMIT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_FALSE(writer->Close());
    EXPECT_TRUE(fs::is_empty(inbox_ + "/.Junk/cur"));
    EXPECT_TRUE(fs::is_empty(inbox_ + "/.Junk/tmp"));
    auto junk = inbox->GetFolderToStore("Junk");
    ASSERT_TRUE(junk);
    EXPECT_EQ(*(*junk)->GetUsage(), 0);
    EXPECT_EQ(*(*junk)->GetCurrentMsgCount(), 0u);
    ASSERT_FALSE((*junk)->Close());
    ASSERT_FALSE((*other)->Close());
    ASSERT_FALSE(archive->Close());
    ASSERT_FALSE(inbox->Close());
  }
}

// A batch taken back removes its files also where a check of another
// object of the folder indexed them meanwhile, and renamed one (a flag
// change), and their rows with them: the usage row counted them.
TEST_F(FolderMsgsTest, DroppedBatchTakesBackFilesAnotherCheckIndexed) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto target = inbox->GetFolder("Archive");
  ASSERT_TRUE(target);
  auto archive = std::static_pointer_cast<folder>(*target);
  archive->BeginBatch();
  // The batch's 32nd file moves the held ones into cur/; the rest wait in
  // tmp/.
  for (int k = 0; k < 40; ++k) Append(*archive, Message("held"), {});
  auto other = inbox->GetFolder("Archive");
  ASSERT_TRUE(other);
  auto seen = std::static_pointer_cast<folder>(*other);
  auto indexed = Infos(ctx(), *seen, "1:*");
  ASSERT_EQ(indexed.size(), 32u);
  ASSERT_TRUE(seen->addFlagNamesToMsg(indexed[5], {"\\Seen"}));
  ASSERT_GT(*seen->GetUsage(), 0);

  EXPECT_FALSE(archive->EndWholeBatch(false));
  EXPECT_TRUE(fs::is_empty(archive->path() + "/cur"));
  EXPECT_TRUE(fs::is_empty(archive->path() + "/tmp"));
  auto fresh = inbox->GetFolderToStore("Archive");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*(*fresh)->GetUsage(), 0);
  EXPECT_EQ(*(*fresh)->MsgUid(indexed[0].Mid), 0u);
  // The folder takes later batches as before.
  archive->BeginBatch();
  Append(*archive, Message("kept"), {});
  EXPECT_FALSE(archive->EndWholeBatch(true));
  EXPECT_EQ(*seen->GetCurrentMsgCount(), 1u);
}

TEST_F(FolderMsgsTest, SuspendedFolderResumesWithOthersChanges) {
  // What a folder answers about its messages: each one's number, UID, MID
  // and flag names, then its count and UIDNEXT.
  auto answers = [&](folder& f) {
    Names out;
    for (const auto& info : Infos(ctx(), f, "1:*")) {
      auto names = f.getMsgFlagNames(info);
      out.push_back(fmt::format("{} {} {} {}", info.Num, info.Uid, info.Mid,
                                fmt::join(names.value_or(Names{"?"}), ",")));
    }
    out.push_back(fmt::format("count {} next {}",
                              f.GetCurrentMsgCount().value_or(0),
                              f.GetUidNext().value_or(0)));
    return out;
  };
  auto expunge = [&](folder& other, const std::string& set) {
    for (auto& info : Infos(ctx(), other, set)) {
      ASSERT_TRUE(other.addFlagNamesToMsg(info, {"\\Deleted"}));
    }
    ASSERT_TRUE(other.ExpungeReturnNums());
  };
  struct Case {
    const char* name;
    std::function<void(folder& other)> change;
    // Whether the index version moves: messages came or went.
    bool moves;
  };
  const Case cases[] = {
      {"nothing", [](folder&) {}, false},
      {"append", [&](folder& other) { Append(other, Message("new"), {}); },
       true},
      {"expunge", [&](folder& other) { expunge(other, "2"); }, true},
      // The count and UIDNEXT end where they were.
      {"append and expunge the new one",
       [&](folder& other) {
         Append(other, Message("new"), {});
         expunge(other, "4");
       },
       true},
      {"flags",
       [&](folder& other) {
         auto infos = Infos(ctx(), other, "3");
         ASSERT_EQ(infos.size(), 1u);
         ASSERT_TRUE(other.addFlagNamesToMsg(infos[0], {"\\Flagged"}));
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = root_ + "/" + std::to_string(++n);
    auto mine = Open(dir);
    ASSERT_TRUE(mine);
    for (int m = 1; m <= 3; ++m) Append(*mine, Message("m"), {"\\Seen"});
    // Keeps the row count, the listing and the index joined with it.
    const Names before = answers(*mine);
    auto version = mine->IndexVersion();
    ASSERT_TRUE(version);

    mine->Suspend();
    EXPECT_EQ(mine->conn(), nullptr);
    auto other = Open(dir);
    ASSERT_TRUE(other);
    c.change(*other);
    ASSERT_FALSE(mine->Resume());

    auto after = mine->IndexVersion();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after != *version, c.moves);
    if (std::string(c.name) == "nothing") {
      EXPECT_EQ(answers(*mine), before);
    }
    EXPECT_EQ(answers(*mine), answers(*Open(dir)));
  }
}

// A removal decides once the batches into the folder have ended: a batch
// under way when it came lands, and the folder is refused as not empty.
TEST_F(FolderMsgsTest, RemovalWaitsForTheBatchIntoTheFolder) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  ASSERT_FALSE(inbox->AddFolder("T"));
  auto opened = inbox->GetFolder("T");
  ASSERT_TRUE(opened);
  auto target = std::static_pointer_cast<folder>(*opened);
  ASSERT_FALSE(target->BeginBatch());
  Append(*target, Message("first"), {});
  commerr::Error removed;
  std::thread removal([&] { removed = inbox->RemoveFolder("T"); });
  Append(*target, Message("second"), {});
  EXPECT_FALSE(target->EndWholeBatch(true));
  removal.join();
  EXPECT_EQ(removed, vornerrors::ErrImapMailboxNotEmpty);
  EXPECT_EQ(*target->GetCurrentMsgCount(), 2u);
  EXPECT_FALSE(target->Removed());
  ASSERT_FALSE(target->Close());
}

// An object of a folder removed since it was opened stores and reads
// nothing, makes no directory, and leaves alone the folder made again
// under its name, also as its connection closes.
TEST_F(FolderMsgsTest, ObjectOfARemovedFolderTouchesNothing) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  ASSERT_FALSE(inbox->AddFolder("U"));
  auto opened = inbox->GetFolder("U");
  ASSERT_TRUE(opened);
  auto stale = std::static_pointer_cast<folder>(*opened);
  auto stored = inbox->GetFolderToStore("U");
  ASSERT_TRUE(stored);
  ASSERT_FALSE(inbox->RemoveFolder("U"));
  EXPECT_TRUE(stale->Removed());
  EXPECT_EQ(stale->BeginBatch(), vornerrors::ErrImapMailboxNameDoesNotExists);
  auto buffer = (*stored)->GetReaderWriterForNewMessage();
  ASSERT_FALSE(buffer);
  EXPECT_EQ(buffer.error(), vornerrors::ErrImapMailboxNameDoesNotExists);
  EXPECT_FALSE(fs::exists(inbox_ + "/.U"));
  // An opening answers by itself that the folder is not there: a caller
  // that looked again could find another folder of that name by then.
  for (auto opened : {inbox->GetFolderToStore("U"), inbox->GetFolder("U")}) {
    ASSERT_FALSE(opened);
    EXPECT_TRUE(commerr::Is(opened.error(),
                            vornerrors::ErrImapMailboxNameDoesNotExists))
        << opened.error().Text();
  }
  EXPECT_FALSE(fs::exists(inbox_ + "/.U"));

  ASSERT_FALSE(inbox->AddFolder("U"));
  auto again = inbox->GetFolder("U");
  ASSERT_TRUE(again);
  auto fresh = std::static_pointer_cast<folder>(*again);
  Append(*fresh, Message("new"), {});
  EXPECT_FALSE(stale->GetCurrentMsgCount());
  EXPECT_FALSE(stale->ExpungeReturnNums());
  stale->Suspend();
  EXPECT_EQ(stale->Resume(), vornerrors::ErrImapMailboxNameDoesNotExists);
  ASSERT_FALSE(stale->Close());
  ASSERT_FALSE((*stored)->Close());
  EXPECT_TRUE(fs::exists(indexPath(fresh->path()) + "-wal"));
  EXPECT_EQ(*fresh->GetCurrentMsgCount(), 1u);
  ASSERT_FALSE(fresh->Close());
}

// A folder moves with every folder below it as one; a new name that is
// taken moves none of them, and a store into an old name, by an object
// opened before, finds it gone and makes nothing.
TEST_F(FolderMsgsTest, RenameMovesTheTree) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  for (const char* name : {"P", "P.C", "P.C.D", "X.C"}) {
    ASSERT_FALSE(inbox->AddFolder(name));
  }
  // X.C stands alone: the parent made with it goes.
  ASSERT_GT(fs::remove_all(inbox_ + "/.X"), 0u);
  auto child = inbox->GetFolderToStore("P.C");
  ASSERT_TRUE(child);
  Append(static_cast<folder&>(**child), Message("kept"), {});

  EXPECT_EQ(inbox->RenameFolder("P", "X"),
            vornerrors::ErrImapMailboxNameExists);
  auto named = [&] {
    Names names;
    auto listed = inbox->ListFolders();
    for (const std::string& name : listed.value_or(Names{})) {
      if (name.starts_with("P") || name.starts_with("X")) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(named(), Names({"P", "P.C", "P.C.D", "X.C"}));
  ASSERT_GT(fs::remove_all(inbox_ + "/.X.C"), 0u);

  ASSERT_FALSE(inbox->RenameFolder("P", "X"));
  EXPECT_EQ(named(), Names({"X", "X.C", "X.C.D"}));
  auto buffer = (*child)->GetReaderWriterForNewMessage();
  EXPECT_FALSE(buffer);
  EXPECT_FALSE(inbox->GetFolderToStore("P.C"));
  EXPECT_EQ(named(), Names({"X", "X.C", "X.C.D"}));
  ASSERT_FALSE((*child)->Close());
  auto moved = inbox->GetFolder("X.C");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*(*moved)->GetCurrentMsgCount(), 1u);
  ASSERT_FALSE((*moved)->Close());
  EXPECT_EQ(inbox->RenameFolder("P", "Z"),
            vornerrors::ErrImapMailboxNameDoesNotExists);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
