#include "plugin_mailstorage_maildir/mbox/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/folder_use.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return Sorted(names);
}

// Makes the directory `dir` immutable, or not: nothing can move it, not
// even root. False where the file system or the process cannot.
bool SetImmutable(const std::string& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The (sequence number, UID, MID) of every record `set` selects.
std::vector<std::tuple<uint64_t, uint64_t, std::string>> Records(
    const context::Context& ctx, folder& f, const std::string& set,
    bool uid = false) {
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> out;
  auto iter = newInfoIter(ctx, set, f, uid);
  EXPECT_TRUE(iter) << iter.error().Text();
  if (!iter) return out;
  while ((*iter)->Next()) {
    const auto& rec = (*iter)->Val();
    EXPECT_TRUE(fs::exists(rec.Params.at("path")));
    out.emplace_back(rec.Num, rec.Uid, rec.Mid);
  }
  return out;
}

using FolderTest = FolderFixture;

TEST_F(FolderTest, InboxMakesDefaultFoldersAndRemadeAtNextOpening) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string sent = helpers::ToImap4Utf7("Отправленные");
  std::vector<std::string> want = {"Archive", "Drafts", "Junk", sent, "Trash"};
  auto listed = inbox->ListFolders();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Sorted(want));
  for (const std::string& dir : {inbox_, inbox_ + "/." + sent}) {
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
      EXPECT_EQ(Mode(dir + sub), 0750u) << dir + sub;
    }
    EXPECT_TRUE(fs::exists(dir + "/vorn_info.sqlite3"));
  }
  EXPECT_EQ(Mode(root_ + "/" + kDomain + "/bob"), 0750u);
  auto system = inbox->GetSystemFolders();
  ASSERT_TRUE(system);
  EXPECT_EQ(Sorted(*system), Sorted(want));
  ASSERT_FALSE(inbox->Close());

  fs::remove_all(inbox_ + "/.Junk");
  inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  EXPECT_TRUE(fs::is_directory(inbox_ + "/.Junk/cur"));
}

TEST_F(FolderTest, MakeDirsMakesEveryMissingDirectoryWithItsMode) {
  const std::string top = root_ + "/made";
  const mode_t umask_was = ::umask(077);
  EXPECT_FALSE(makeDirs({top + "/a/cur", top + "/a/new", top + "/b"}));
  EXPECT_FALSE(makeDirs(top + "/a/cur"));  // there already
  ::umask(umask_was);
  for (const char* sub : {"", "/a", "/a/cur", "/a/new", "/b"}) {
    struct stat st;
    ASSERT_EQ(::stat((top + sub).c_str(), &st), 0) << sub;
    EXPECT_EQ(st.st_mode & 0777, 0750u) << sub;
  }
  std::ofstream(top + "/file") << "x";
  EXPECT_TRUE(makeDirs(top + "/file/cur"));
}

// Opening looks for the directories only as its check does; whichever is
// missing is made again, and one that is not a directory fails.
TEST_F(FolderTest, OpeningRemakesAMissingDirectory) {
  const std::string dir = root_ + "/f";
  const struct {
    std::string gone;
    uint64_t left;  // messages after the opening
  } cases[] = {{"", 0}, {"/cur", 0}, {"/new", 1}, {"/tmp", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gone);
    fs::remove_all(dir);
    PutFile(dir + "/cur", Mid(1) + ":2,");
    auto made = Open(dir);
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->Close());
    fs::remove_all(dir + c.gone);
    auto f = Open(dir);
    ASSERT_TRUE(f);
    for (const char* part : {"/cur", "/new", "/tmp"}) {
      EXPECT_TRUE(fs::is_directory(dir + part)) << part;
    }
    EXPECT_EQ(f->GetCurrentMsgCount().value_or(9), c.left);
    ASSERT_FALSE(f->Close());
  }
  fs::remove_all(dir + "/new");
  PutFile(dir, "new");
  EXPECT_FALSE(NewFolder(ctx(), dir, "F", kDomain));
}

// Each kind of opening makes only what it may of a folder that lacks a
// part: a folder made or stored into by name gets all of it; one opened by
// name for reading gets what its directory lacks, but never the directory;
// one read for its usage gets nothing, and fails without its index, cur/
// or new/.
TEST_F(FolderTest, OpeningMakesWhatItsKindAllows) {
  const std::string dir = root_ + "/f";
  const std::string index = dir + "/vorn_info.sqlite3";
  // The index's log is made by any connection to the index.
  const std::vector<std::string> parts = {dir + "/cur", dir + "/new",
                                          dir + "/tmp", index, index + "-wal"};
  const struct {
    const char* lacking;  // removed from a whole folder first
    folderOpening how;
    bool opens;
  } cases[] = {
      {"", folderOpening::kMake, true},
      {"/cur", folderOpening::kMake, true},
      {"/vorn_info.sqlite3", folderOpening::kMake, true},
      {"", folderOpening::kInside, false},
      {"/cur", folderOpening::kInside, true},
      {"/tmp", folderOpening::kInside, true},
      {"/vorn_info.sqlite3", folderOpening::kInside, true},
      {"", folderOpening::kNothing, false},
      {"/cur", folderOpening::kNothing, false},
      {"/new", folderOpening::kNothing, false},
      {"/tmp", folderOpening::kNothing, true},
      {"/vorn_info.sqlite3", folderOpening::kNothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lacking) + " " +
                 std::to_string(static_cast<int>(c.how)));
    fs::remove_all(dir);
    ASSERT_FALSE(Open(dir)->Close());
    // No idle connection keeps the index of the directory removed.
    forgetFolder(dir);
    fs::remove_all(std::string(c.lacking).empty() ? dir : dir + c.lacking);
    if (c.lacking == std::string("/vorn_info.sqlite3")) {
      fs::remove(index + "-wal");
      fs::remove(index + "-shm");
    }
    std::vector<bool> before;
    for (const std::string& part : parts) before.push_back(fs::exists(part));
    auto f = NewFolder(ctx(), dir, "F", kDomain, true, c.how);
    EXPECT_EQ(f.has_value(), c.opens);
    if (f) {
      EXPECT_EQ((*f)->GetCurrentMsgCount().value_or(9), 0u);
      ASSERT_FALSE((*f)->Close());
    } else if (c.how == folderOpening::kInside) {
      // No folder is there to open: another made later is another folder.
      EXPECT_EQ(f.error(), vornerrors::ErrImapMailboxNameDoesNotExists);
    } else {
      EXPECT_EQ(commerr::Errno(f.error()), ENOENT) << f.error().Text();
    }
    forgetFolder(dir);
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool made = c.how == folderOpening::kMake ||
                        (c.how == folderOpening::kInside && c.opens);
      EXPECT_EQ(fs::exists(parts[i]), before[i] || made) << parts[i];
    }
  }
}

TEST_F(FolderTest, ListingTakesDottedDirectoriesOnly) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  fs::create_directories(inbox_ + "/plain");
  fs::create_directories(inbox_ + "/..Two");
  PutFile(inbox_, ".file");
  auto listed = inbox->ListFolders();
  ASSERT_TRUE(listed);
  EXPECT_NE(std::find(listed->begin(), listed->end(), "Two"), listed->end());
  for (const char* absent : {"plain", "file", ".file", "..Two", ".Two"}) {
    EXPECT_EQ(std::find(listed->begin(), listed->end(), absent), listed->end())
        << absent;
  }
}

// The quick look must answer what the list does, for every kind of name.
TEST_F(FolderTest, HasFolderAgreesWithTheListing) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  ASSERT_FALSE(inbox->AddFolder("Work.Sub"));
  fs::create_directories(inbox_ + "/plain");
  fs::create_directories(inbox_ + "/..Two");
  PutFile(inbox_, ".file");
  fs::create_directory_symlink(inbox_ + "/nowhere", inbox_ + "/.Dangling");
  auto listed = inbox->ListFolders();
  ASSERT_TRUE(listed);
  for (const std::string& name : std::vector<std::string>{
           "Trash", "Work.Sub", "Work", "Two", ".Two", "plain", "file", ".file",
           "Dangling", "", "Missing", "Trash/cur", "Trash/../Junk",
           std::string("Trash\0x", 7)}) {
    const bool in_list =
        std::find(listed->begin(), listed->end(), name) != listed->end();
    auto found = inbox->HasFolder(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(*found, in_list) << name;
  }
}

TEST_F(FolderTest, FolderOperations) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  ASSERT_FALSE(inbox->AddFolder("Work"));
  auto made = inbox->GetFolder("Work");
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->GetName(), "Work");
  EXPECT_TRUE(fs::is_directory(inbox_ + "/.Work/tmp"));
  ASSERT_FALSE((*made)->Close());
  ASSERT_FALSE(inbox->AddFolder("Work.Sub"));
  EXPECT_TRUE(fs::is_directory(inbox_ + "/.Work.Sub/cur"));
  // A name that is taken is refused; missing parents are made with the
  // folder.
  EXPECT_EQ(inbox->AddFolder("Work.Sub"), vornerrors::ErrImapMailboxNameExists);
  ASSERT_FALSE(inbox->AddFolder("Up.Down"));
  EXPECT_TRUE(fs::exists(indexPath(inbox_ + "/.Up")));

  // Renaming onto an existing folder, even an empty one, fails; a folder
  // moves with the folders below it.
  EXPECT_TRUE(inbox->RenameFolder("Work", "Work.Sub"));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Work/cur"));
  ASSERT_FALSE(inbox->RenameFolder("Work", "Play"));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Play/cur"));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Play.Sub/cur"));
  EXPECT_FALSE(fs::exists(inbox_ + "/.Work"));
  EXPECT_FALSE(fs::exists(inbox_ + "/.Work.Sub"));

  // A folder with one below it stays; one that is not there is removed.
  EXPECT_EQ(inbox->RemoveFolder("Play"),
            vornerrors::ErrImapMailboxHasSubfolder);
  EXPECT_TRUE(fs::exists(inbox_ + "/.Play/cur"));
  EXPECT_FALSE(inbox->RemoveFolder("Never"));

  // A folder opened from the inbox finds its siblings.
  auto sub = inbox->GetFolder("Play.Sub");
  ASSERT_TRUE(sub);
  auto siblings = (*sub)->ListFolders();
  ASSERT_TRUE(siblings);
  EXPECT_NE(std::find(siblings->begin(), siblings->end(), "Trash"),
            siblings->end());
  auto sub_subscription = (*sub)->GetSubscription();
  ASSERT_FALSE(sub_subscription);
  EXPECT_EQ(commerr::UnTrace(sub_subscription.error()).Text(), "not inbox");
}

// A move that fails part way (a folder below that cannot be moved) puts
// back what it moved and takes back the parents it made for the new name:
// the objects opened on the folders serve them still. Once the move can
// be made, it makes the missing parents.
TEST_F(FolderTest, FailedMoveIsUndoneWholeAndAMoveMakesItsParents) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  for (const char* name : {"Work", "Work.Sub", "Up"}) {
    ASSERT_FALSE(inbox->AddFolder(name));
  }
  const std::string sub = inbox_ + "/.Work.Sub";
  if (!SetImmutable(sub, true)) GTEST_SKIP() << "no immutable directories";
  auto work = inbox->GetFolder("Work");
  ASSERT_TRUE(work);
  commerr::Error err = inbox->RenameFolder("Work", "Up.New.Play");
  ASSERT_TRUE(SetImmutable(sub, false));
  EXPECT_EQ(commerr::Errno(err), EPERM) << err.Text();
  EXPECT_TRUE(fs::exists(inbox_ + "/.Work/cur"));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Work.Sub/cur"));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Up/cur"));
  for (const char* gone : {"/.Up.New", "/.Up.New.Play", "/.Up.New.Play.Sub"}) {
    EXPECT_FALSE(fs::exists(inbox_ + gone)) << gone;
  }
  EXPECT_FALSE((*work)->Removed());
  EXPECT_TRUE((*work)->GetCurrentMsgCount());

  ASSERT_FALSE(inbox->RenameFolder("Work", "Up.New.Play"));
  EXPECT_TRUE(fs::exists(indexPath(inbox_ + "/.Up.New")));
  EXPECT_TRUE(fs::exists(inbox_ + "/.Up.New.Play.Sub/cur"));
  EXPECT_TRUE((*work)->Removed());
  ASSERT_FALSE((*work)->Close());
}

// Lowers the process's descriptor limit, while it lives, so that exactly
// `spare` more descriptors can be opened: the kernel gives the lowest free
// number, and refuses one at or above the limit.
class FewDescriptors {
 public:
  explicit FewDescriptors(int spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old_), 0);
    rlim_t limit = 0;
    for (int free = 0;; ++limit) {
      if (::fcntl(static_cast<int>(limit), F_GETFD) != -1) continue;
      if (free++ == spare) break;
    }
    struct rlimit few = old_;
    few.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  }
  ~FewDescriptors() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &old_), 0); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  struct rlimit old_;
};

// Closes the idle index connections of the folders beside `inbox` now:
// closed later by their thread, they would free descriptors while a test
// counts on a shortage. Those of earlier tests are closed before the inbox
// is opened, by dropKeptFolders.
void CloseIdleIndexes(folder& inbox) {
  auto names = inbox.ListFolders();
  ASSERT_TRUE(names);
  for (const std::string& name : *names) {
    forgetFolder(inbox.path() + "/." + name);
  }
}

// Wherever descriptors run out while a folder is made (the syncs of its
// directories, its index, the index's log), the refused folder leaves no
// directory behind, nor a parent that it made, and the name can be made
// once they are there again.
TEST_F(FolderTest, RefusedAddFolderLeavesNoFolderWhereverDescriptorsRunOut) {
  dropKeptFolders();
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  for (const std::string name : {"Work", "Up.Sub"}) {
    SCOPED_TRACE(name);
    CloseIdleIndexes(*inbox);
    const std::string dir = inbox_ + "/." + name;
    const std::string top = inbox_ + "/." + name.substr(0, name.find('.'));
    int refused = 0;
    bool added = false;
    for (int spare = 0; spare < 64 && !added; ++spare) {
      commerr::Error err;
      {
        FewDescriptors few(spare);
        err = inbox->AddFolder(name);
      }
      added = !err;
      if (err) {
        ++refused;
        EXPECT_FALSE(fs::exists(top)) << spare << " spare: " << err.Text();
      }
    }
    ASSERT_TRUE(added);
    EXPECT_GT(refused, 2);
    for (const char* part : {"cur", "new", "tmp", "vorn_info.sqlite3"}) {
      EXPECT_TRUE(fs::exists(dir + "/" + part)) << part;
      EXPECT_TRUE(fs::exists(top + "/" + part)) << part;
    }
    auto found = inbox->HasFolder(name);
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
  }
}

// A folder directory that was there before the refused AddFolder of a
// folder below it stays, with what it holds.
TEST_F(FolderTest, RefusedAddFolderLeavesAnEarlierDirectoryAsItIs) {
  dropKeptFolders();
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  struct {
    std::string name;
    std::vector<std::string> files;  // relative to the folder directory
  } cases[] = {
      {"Bare", {}},
      {"Held", {"tmp/", "new/", "cur/" + Mid(1) + ":2,S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = inbox_ + "/." + c.name;
    fs::create_directories(dir);
    for (const std::string& file : c.files) {
      if (file.ends_with('/')) {
        fs::create_directories(dir + "/" + file);
      } else {
        PutFile(dir + "/" + file.substr(0, file.rfind('/')),
                file.substr(file.rfind('/') + 1));
      }
    }
    CloseIdleIndexes(*inbox);
    commerr::Error err;
    {
      FewDescriptors few(0);
      err = inbox->AddFolder(c.name + ".Sub");
    }
    EXPECT_TRUE(err);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir + ".Sub"));
    for (const std::string& file : c.files) {
      EXPECT_TRUE(fs::exists(dir + "/" + file)) << file;
    }
    EXPECT_FALSE(inbox->AddFolder(c.name + ".Sub"));
    EXPECT_TRUE(fs::is_directory(dir + "/cur"));
    for (const std::string& file : c.files) {
      EXPECT_TRUE(fs::exists(dir + "/" + file)) << file;
    }
  }
}

// While a folder is taken apart, nothing of the process opens its index
// anew: an opening waits for the removal to end and then finds the folder
// gone (or makes it, when it may). A refused CREATE's undo leaves the
// folder whole while another object holds its index open, since that
// connection would make the index's log again in the directory.
TEST_F(FolderTest, RemovalKeepsOpeningsOutAndSparesAnIndexInUse) {
  const std::string dir = root_ + "/f";
  auto f = Open(dir);
  ASSERT_TRUE(f);
  EXPECT_FALSE(folderRemoval::ifUnused(dir));
  ASSERT_FALSE(f->Close());
  for (folderOpening how : {folderOpening::kInside, folderOpening::kMake}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto removal = folderRemoval::ifUnused(dir);
    ASSERT_TRUE(removal);
    commerr::Result<std::shared_ptr<folder>> opened =
        commerr::Fail(commerr::New("not opened"));
    std::thread opening(
        [&] { opened = NewFolder(ctx(), dir, "F", kDomain, true, how); });
    removal->takeApart();
    std::error_code ec;
    fs::remove_all(dir, ec);
    EXPECT_FALSE(ec) << ec.message();
    removal.reset();
    opening.join();
    if (how == folderOpening::kInside) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), vornerrors::ErrImapMailboxNameDoesNotExists);
      EXPECT_FALSE(fs::exists(dir));
    } else {
      ASSERT_TRUE(opened) << opened.error().Text();
      EXPECT_FALSE((*opened)->Removed());
      EXPECT_FALSE((*opened)->Close());
    }
  }
}

TEST_F(FolderTest, FileInNewJoinsCurAndIndexAtOpening) {
  std::string dir = root_ + "/f";
  auto f = Open(dir);
  ASSERT_TRUE(f);
  PutFile(dir + "/cur", Mid(1) + ":2,S");
  ASSERT_FALSE(f->Close());
  f = Open(dir);  // the empty index is repaired
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->Close());

  // The index is not empty now: the new file still joins it.
  PutFile(dir + "/new", Mid(2));
  f = Open(dir);
  ASSERT_TRUE(f);
  EXPECT_TRUE(DirNames(dir + "/new").empty());
  EXPECT_TRUE(fs::exists(dir + "/cur/" + Mid(2)));
  EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), 2u);
  using Rec = std::tuple<uint64_t, uint64_t, std::string>;
  EXPECT_EQ(Records(ctx(), *f, "1:*"),
            (std::vector<Rec>{{1, 1, Mid(1)}, {2, 2, Mid(2)}}));
}

TEST_F(FolderTest, LostIndexIsRebuiltInNameOrderWithNewUidValidity) {
  std::string dir = root_ + "/f";
  // Written out of name order.
  for (int n : {3, 1, 2}) PutFile(dir + "/cur", Mid(n) + ":2,");
  fs::create_directories(dir + "/cur/" + Mid(0) + ":2,");  // a directory
  auto f = Open(dir);
  ASSERT_TRUE(f);
  uint64_t validity = f->GetUidValidity().value_or(0);
  ASSERT_FALSE(f->Close());
  for (const char* file : {"vorn_info.sqlite3", "vorn_info.sqlite3-wal",
                           "vorn_info.sqlite3-shm"}) {
    fs::remove(dir + "/" + file);
  }
  f = Open(dir);
  ASSERT_TRUE(f);
  EXPECT_NE(f->GetUidValidity().value_or(0), validity);
  using Rec = std::tuple<uint64_t, uint64_t, std::string>;
  EXPECT_EQ(Records(ctx(), *f, "1:*"),
            (std::vector<Rec>{{1, 1, Mid(1)}, {2, 2, Mid(2)}, {3, 3, Mid(3)}}));
  EXPECT_EQ(f->GetUidNext().value_or(0), 4u);
}

TEST_F(FolderTest, NamesAreNormalisedAndCounted) {
  std::string dir = root_ + "/f";
  auto f = Open(dir);
  ASSERT_TRUE(f);
  const std::string cur = dir + "/cur";
  PutFile(cur, "M1:2");
  PutFile(cur, "M2:2,ST,x");
  PutFile(cur, "M3");
  PutFile(cur, "M4:2,S");
  PutFile(cur, "M5:2,T:x");  // several colons: left alone, not counted
  // M3, as another program delivers it, has no flags: it is unseen, as
  // GetFirstUnseenNum finds it.
  EXPECT_EQ(f->GetUnseenCount().value_or(99), 2u);
  EXPECT_EQ(f->GetDeletedCount().value_or(99), 1u);
  EXPECT_EQ(DirNames(cur), (std::vector<std::string>{"M1:2,", "M2:2,ST", "M3",
                                                     "M4:2,S", "M5:2,T:x"}));
}

TEST_F(FolderTest, FirstUnseenFollowsSequenceOrder) {
  std::string dir = root_ + "/f";
  PutFile(dir + "/cur", Mid(1) + ":2,S");
  PutFile(dir + "/cur", Mid(2) + ":2,FS");
  PutFile(dir + "/cur", Mid(3) + ":2");
  PutFile(dir + "/cur", Mid(4) + ":2,");
  auto f = Open(dir);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetFirstUnseenNum().value_or(99), 3u);
  fs::rename(dir + "/cur/" + Mid(3) + ":2,", dir + "/cur/" + Mid(3) + ":2,S");
  EXPECT_EQ(f->GetFirstUnseenNum().value_or(99), 4u);
  fs::rename(dir + "/cur/" + Mid(4) + ":2,", dir + "/cur/" + Mid(4) + ":2,S");
  EXPECT_EQ(f->GetFirstUnseenNum().value_or(99), 0u);
}

// The bytes that `conn`'s page cache holds.
int CacheBytes(sqlite3* conn) {
  int now = 0, high = 0;
  EXPECT_EQ(sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_USED, &now, &high, 0),
            SQLITE_OK);
  return now;
}

TEST_F(FolderTest, ReleaseMemoryDropsCachedPagesAndAnswersStayTheSame) {
  std::string dir = root_ + "/f";
  for (int n = 1; n <= 3; ++n) PutFile(dir + "/new", Mid(n) + ":2,");
  auto f = Open(dir);
  ASSERT_TRUE(f);
  auto answers = [&] {
    return std::vector<uint64_t>{f->GetCurrentMsgCount().value_or(99),
                                 f->GetFirstUnseenNum().value_or(99),
                                 f->GetUidNext().value_or(99)};
  };
  const std::vector<uint64_t> want = {3, 1, 4};
  EXPECT_EQ(answers(), want);
  int cached = CacheBytes(f->conn());
  f->ReleaseMemory();
  EXPECT_LT(CacheBytes(f->conn()), cached);
  EXPECT_EQ(answers(), want);
  // A closed folder has nothing to give back.
  ASSERT_FALSE(f->Close());
  f->ReleaseMemory();
}

TEST_F(FolderTest, CheckRecentCountsArrivalsOnce) {
  std::string dir = root_ + "/f";
  PutFile(dir + "/cur", Mid(1) + ":2,", 1000);  // old mail
  auto f = Open(dir);
  ASSERT_TRUE(f);
  time_t later = std::time(nullptr) + 10;
  auto arrive = [&](int n) {
    PutFile(dir + "/cur", Mid(n) + ":2,", later);
    ASSERT_TRUE(info::AddInfo(ctx(), Mid(n), later, 10, f->conn()));
  };
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 0u);
  arrive(2);
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 1u);
  EXPECT_EQ(f->CheckRecent(true).value_or(99), 1u);
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 0u);
  arrive(3);
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 2u);
  EXPECT_EQ(f->recent(), (std::vector<std::string>{Mid(2), Mid(3)}));
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 0u);
  // The old message goes: a new count, and both arrivals still here are
  // this opening's recent messages again, as a recent mark lasts as long as
  // the opening.
  fs::remove(dir + "/cur/" + Mid(1) + ":2,");
  ASSERT_FALSE(info::DelInfo(ctx(), Mid(1), f->conn()));
  EXPECT_EQ(f->CheckRecent(false).value_or(99), 2u);
  EXPECT_EQ(f->recent(), (std::vector<std::string>{Mid(2), Mid(3)}));
}

TEST_F(FolderTest, SubscriptionsOfNewMailboxAreMadeOnce) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::vector<std::string> want = {"Archive",
                                   "Drafts",
                                   "INBOX",
                                   "Junk",
                                   helpers::ToImap4Utf7("Отправленные"),
                                   "Trash"};
  for (int round = 0; round < 2; ++round) {
    auto sub = inbox->GetSubscription();
    ASSERT_TRUE(sub) << sub.error().Text();
    auto names = (*sub)->Subscribed(ctx());
    ASSERT_TRUE(names);
    EXPECT_EQ(Sorted(*names), Sorted(want)) << "round " << round;
    ASSERT_FALSE((*sub)->Close(ctx()));
  }
  auto sub = inbox->GetSubscription();
  ASSERT_TRUE(sub);
  ASSERT_FALSE((*sub)->Subscribe(ctx(), "Work"));
  ASSERT_FALSE((*sub)->Subscribe(ctx(), "Work"));
  ASSERT_FALSE((*sub)->Unsubscribe(ctx(), "Junk"));
  auto names = (*sub)->Subscribed(ctx());
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), "Work"), 2);
  EXPECT_EQ(std::count(names->begin(), names->end(), "Junk"), 0);
  EXPECT_EQ(names->back(), "Work");
}

// Whether this process has a descriptor open on the file at `path`.
bool HeldOpen(const std::string& path) {
  std::string want = fs::canonical(path).string();
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == want) return true;
  }
  return false;
}

TEST_F(FolderTest, SubscriptionListHoldsNoConnectionBetweenOperations) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string db = inbox_ + "/" + std::string(kSubscriptionDBName);
  auto sub = inbox->GetSubscription();
  ASSERT_TRUE(sub) << sub.error().Text();
  EXPECT_FALSE(HeldOpen(db));
  ASSERT_FALSE((*sub)->Subscribe(ctx(), "Work"));
  auto names = (*sub)->Subscribed(ctx());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->back(), "Work");
  EXPECT_FALSE(HeldOpen(db));
  // A closed list refuses every operation.
  ASSERT_FALSE((*sub)->Close(ctx()));
  EXPECT_TRUE((*sub)->Subscribe(ctx(), "Later"));
  EXPECT_TRUE((*sub)->Unsubscribe(ctx(), "Work"));
  EXPECT_FALSE((*sub)->Subscribed(ctx()));
}

TEST_F(FolderTest, RulesFileBesideInbox) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  std::string path = root_ + "/" + kDomain + "/bob/vorn_rules.json";
  auto rules = inbox->GetParsedRules();
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_TRUE(rules->empty());
  EXPECT_EQ(Mode(path), 0640u);

  vorntypes::RuleStruct rule{.Name = "move <spam>"};
  ASSERT_FALSE(inbox->SaveRules({rule}));
  EXPECT_EQ(Mode(path), 0640u);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(),
            "[\n\t{\n\t\t\"Name\": \"move \\u003cspam\\u003e\",\n"
            "\t\t\"Condition\": null,\n\t\t\"Action\": null\n\t}\n]");
  rules = inbox->GetParsedRules();
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].Name, "move <spam>");
  // Nothing is left beside the rules but the mailbox.
  EXPECT_EQ(DirNames(root_ + "/" + kDomain + "/bob"),
            (std::vector<std::string>{".maildir", "vorn_rules.json"}));

  std::ofstream(path) << "{not json";
  EXPECT_FALSE(inbox->GetParsedRules());
}

TEST_F(FolderTest, MboxCountCountsDirectoriesButNotLinks) {
  ASSERT_FALSE(noerrors::PanicToError([&] {
    vornfuncs::MustSetString(
        ctx(), tools::DomainKey(kPluginRoot, kDomain, "MailDirRoot"), root_);
  }));
  EXPECT_EQ(MboxCount(ctx(), kPluginRoot, kDomain).value_or(99), 0u);
  fs::create_directories(root_ + "/" + kDomain + "/bob");
  fs::create_directories(root_ + "/" + kDomain + "/amy");
  PutFile(root_ + "/" + kDomain, "stray");
  // Neither a link to a mailbox nor a dangling one is a mailbox.
  fs::create_directory_symlink(root_ + "/" + kDomain + "/bob",
                               root_ + "/" + kDomain + "/bobby");
  fs::create_symlink(root_ + "/gone", root_ + "/" + kDomain + "/dangling");
  EXPECT_EQ(MboxCount(ctx(), kPluginRoot, kDomain).value_or(99), 2u);
}

TEST_F(FolderTest, CachedTextsAreBuiltOnceFromTheFile) {
  std::string dir = root_ + "/f";
  PutFile(dir + "/cur", Mid(1) + ":2,");
  auto f = Open(dir);
  ASSERT_TRUE(f);
  auto iter = newInfoIter(ctx(), "1", *f, false);
  ASSERT_TRUE(iter && (*iter)->Next());
  vorntypes::ImapMsgInfo rec = (*iter)->Val();
  auto envelope = f->GetMsgEnvelopeFields(rec);
  ASSERT_TRUE(envelope) << envelope.error().Text();
  EXPECT_NE(envelope->find(Mid(1)), std::string::npos);
  auto structure = f->GetMsgBodystructure(rec);
  ASSERT_TRUE(structure) << structure.error().Text();
  EXPECT_TRUE(structure->first.starts_with("(\"text\" \"plain\""));
  // Once cached, the file is not read again.
  fs::remove(rec.Params["path"]);
  EXPECT_EQ(f->GetMsgEnvelopeFields(rec).value_or(""), *envelope);
  EXPECT_EQ(f->GetMsgBodystructure(rec).value_or(
                std::pair<std::string, std::string>()),
            *structure);
  rec.Uid = 99;
  rec.Params.clear();
  auto missing = f->GetMsgEnvelopeFields(rec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(commerr::UnTrace(missing.error()).Text(), "empty message path");
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
