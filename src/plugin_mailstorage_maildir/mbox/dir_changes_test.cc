#include "plugin_mailstorage_maildir/mbox/dir_changes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

class DirChangesTest : public ::testing::Test {
 protected:
  DirChangesTest() {
    std::string tmpl =
        (fs::temp_directory_path() / "vorn-changes-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    dir_ = root_ + "/cur";
    fs::create_directories(dir_);
    fs::create_directories(root_ + "/tmp");
  }
  ~DirChangesTest() override {
    internal::WatchNothing(false);
    fs::remove_all(root_);
  }

  static void Put(const std::string& dir, const std::string& name) {
    std::ofstream(dir + "/" + name) << name;
  }
  static std::optional<Names> Take(dirChanges& log, const std::string& dir) {
    auto names = log.take(dir);
    if (!names) return std::nullopt;
    return Names(names->begin(), names->end());
  }

  std::string root_;
  std::string dir_;
};

// Every way an entry comes into the directory or leaves it is told by its
// name, once however often it changed, a directory made inside too, and so
// is a file written there in place once it is closed, but not one only
// read.
TEST_F(DirChangesTest, TellsEachNameThatCameOrWentOnce) {
  Put(dir_, "before");
  Put(dir_, "old");
  Put(root_ + "/tmp", "moved-in");
  dirChanges log;
  ASSERT_TRUE(log.restart(dir_));
  EXPECT_EQ(Take(log, dir_), Names{});
  Put(dir_, "written");
  fs::rename(root_ + "/tmp/moved-in", dir_ + "/moved-in");
  fs::rename(dir_ + "/old", dir_ + "/old:2,S");
  fs::remove(dir_ + "/before");
  Put(dir_, "twice");
  fs::remove(dir_ + "/twice");
  Put(dir_, "twice");
  fs::create_directories(dir_ + "/sub");
  EXPECT_EQ(Take(log, dir_), (Names{"written", "moved-in", "old", "old:2,S",
                                    "before", "twice", "sub"}));
  fs::rename(dir_ + "/written", root_ + "/tmp/written");
  EXPECT_EQ(Take(log, dir_), Names{"written"});
  EXPECT_EQ(Take(log, dir_), Names{});
  { std::ofstream(dir_ + "/moved-in", std::ios::app) << "more"; }
  { std::ifstream(dir_ + "/twice").get(); }
  EXPECT_EQ(Take(log, dir_), Names{"moved-in"});
  // Given back, a name is told again; a restart drops what waits.
  log.giveBack({"written"});
  EXPECT_EQ(Take(log, dir_), Names{"written"});
  Put(dir_, "dropped");
  ASSERT_TRUE(log.restart(dir_));
  EXPECT_EQ(Take(log, dir_), Names{});
}

// Where the log cannot tell, its take says so, and a restart begins it
// again on the directory that is there.
TEST_F(DirChangesTest, SaysWhenItLostTrack) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir, dirChanges& log)> change;
  };
  const Case cases[] = {
      {"the directory removed",
       [](const std::string& dir, dirChanges&) { fs::remove_all(dir); }},
      {"another directory in its place",
       [](const std::string& dir, dirChanges&) {
         fs::rename(dir, dir + ".away");
         fs::create_directories(dir);
       }},
      {"more names waiting than a listing costs",
       [](const std::string& dir, dirChanges&) {
         for (size_t n = 0; n <= kWaitingPerLog; ++n) {
           Put(dir, std::to_string(n));
         }
       }},
      {"the log stopped",
       [](const std::string&, dirChanges& log) { log.stop(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root_ + "/" + std::to_string(++n);
    fs::create_directories(dir);
    dirChanges log;
    ASSERT_TRUE(log.restart(dir));
    Put(dir, "a");
    c.change(dir, log);
    EXPECT_EQ(Take(log, dir), std::nullopt);
    fs::create_directories(dir);
    ASSERT_TRUE(log.restart(dir));
    Put(dir, "after");
    EXPECT_EQ(Take(log, dir), Names{"after"});
  }
  internal::WatchNothing(true);
  dirChanges none;
  EXPECT_FALSE(none.restart(dir_));
  EXPECT_EQ(Take(none, dir_), std::nullopt);
}

// Where the kernel gives no watch, a log begun on this process's own
// changes holds the names this process notes changing in its directory,
// and nothing another program changed; it is lost as a watched one is
// when another directory takes its place. Where there is a watch, the
// kernel tells it.
TEST_F(DirChangesTest, WithoutAWatchALogHoldsThisProcesssOwnChanges) {
  internal::WatchNothing(true);
  dirChanges log;
  ASSERT_TRUE(log.restart(dir_, true));
  EXPECT_FALSE(log.whole());
  Put(dir_, "theirs");
  noteChange(dir_, "mine");
  noteChangeOf(dir_ + "/moved:2,S");
  noteChange(root_ + "/tmp", "elsewhere");
  EXPECT_EQ(Take(log, dir_), (Names{"mine", "moved:2,S"}));
  fs::rename(dir_, dir_ + ".away");
  fs::create_directories(dir_);
  noteChange(dir_, "late");
  EXPECT_EQ(Take(log, dir_), std::nullopt);
  internal::WatchNothing(false);
  ASSERT_TRUE(log.restart(dir_, true));
  EXPECT_TRUE(log.whole());
  Put(dir_, "theirs");
  EXPECT_EQ(Take(log, dir_), Names{"theirs"});
}

// Logs of one directory share the kernel's watch, yet each is told every
// name, and one that ends leaves the other told.
TEST_F(DirChangesTest, LogsOfOneDirectoryAreToldApart) {
  dirChanges a, b;
  ASSERT_TRUE(a.restart(dir_));
  ASSERT_TRUE(b.restart(dir_));
  Put(dir_, "one");
  EXPECT_EQ(Take(a, dir_), Names{"one"});
  Put(dir_, "two");
  EXPECT_EQ(Take(b, dir_), (Names{"one", "two"}));
  a.stop();
  Put(dir_, "three");
  EXPECT_EQ(Take(a, dir_), std::nullopt);
  EXPECT_EQ(Take(b, dir_), Names{"three"});
  ASSERT_TRUE(a.restart(dir_));
  Put(dir_, "four");
  EXPECT_EQ(Take(a, dir_), Names{"four"});
  EXPECT_EQ(Take(b, dir_), Names{"four"});
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
