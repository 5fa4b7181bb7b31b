// Loading and saving database files: first use, failures, the parsed copy,
// the write lock of a change, and saves interrupted by a crash.
#include "plugin_userdb_jsonfile/udb/loaded_json.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

using structs::JsonDB;
using testutil::AddInstance;
using testutil::kID;
using testutil::kRoot;
using testutil::ReadText;
using testutil::User;
using testutil::WriteText;

constexpr char kEmptyDoc[] =
    "{\n\t\"Users\": null,\n\t\"Groups\": null,\n\t\"Redirects\": null\n}";

unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class LoadTest : public ::testing::Test {
 protected:
  std::string Dir() const { return env_.dir() + "/db/nested"; }
  std::string File() const {
    return Dir() + "/jsonUserDB_" + std::string(kID) + ".gob";
  }
  Result<LoadedJson> Load() { return LoadJsonDB(env_.ctx(), kRoot, kID); }

  testing::SqliteSettingsEnv env_;
};

TEST_F(LoadTest, ANewSourceHasAnEmptyDatabase) {
  AddInstance(env_, kID, env_.dir() + "//db/./x/../nested/");
  auto db = Load();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ(db->Path, File());
  EXPECT_EQ(db->ID, kID);
  EXPECT_EQ(db->PluginName, "");
  EXPECT_EQ(db->DB(), JsonDB());
  EXPECT_EQ(ReadText(File()), kEmptyDoc);
  EXPECT_EQ(ModeOf(File()), 0600u);
  EXPECT_EQ(ModeOf(Dir()), 0700u);
  EXPECT_EQ(ModeOf(env_.dir() + "/db"), 0700u);
}

// The empty database is made only where nothing is: a file put there
// meanwhile, or anything else at its path, is left as it is.
TEST_F(LoadTest, TheEmptyDatabaseNeverReplacesAFile) {
  ASSERT_FALSE(MkdirAll(Dir(), 0700));
  const std::string saved = R"({"Users": [{"Email": "saved@x"}]})";
  WriteText(File(), saved);
  EXPECT_EQ(CreateEmptyDB(File()), false);
  EXPECT_EQ(ReadText(File()), saved);

  std::filesystem::remove(File());
  std::filesystem::create_directory(File());
  EXPECT_EQ(CreateEmptyDB(File()), false);
  EXPECT_TRUE(std::filesystem::is_directory(File()));

  std::filesystem::remove(File());
  EXPECT_EQ(CreateEmptyDB(File()), true);
  EXPECT_EQ(ReadText(File()), kEmptyDoc);

  WriteText(env_.dir() + "/plain", "x");
  EXPECT_FALSE(CreateEmptyDB(env_.dir() + "/plain/f.gob"));
}

// A file or directory that is away is a failure of the read, never a new
// empty database: whatever is put back is what the next read serves.
TEST_F(LoadTest, AMissingDatabaseFailsAndIsNotReplaced) {
  AddInstance(env_, kID, Dir());
  auto one = Load();
  ASSERT_TRUE(one);
  one->MutableDB().Users.push_back(User("u1", "a@x"));
  ASSERT_FALSE(one->SaveDB(env_.ctx()));
  const std::string stored = ReadText(File());
  ASSERT_TRUE(Load());
  const struct {
    const char* name;
    std::string away;  // moved aside, then back
  } cases[] = {{"file", File()}, {"directory", Dir()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::rename(c.away, c.away + ".away");
    for (bool for_update : {false, true}) {
      auto db =
          for_update ? LoadJsonDBForUpdate(env_.ctx(), kRoot, kID) : Load();
      ASSERT_FALSE(db);
      EXPECT_EQ(commerr::Errno(db.error()), ENOENT) << db.error().Text();
      EXPECT_EQ(plugin_errors::UnreadablePath(db.error()), File());
    }
    EXPECT_FALSE(std::filesystem::exists(c.away));
    std::filesystem::rename(c.away + ".away", c.away);
    auto back = Load();
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->DB().Users.size(), 1u);
    EXPECT_EQ(ReadText(File()), stored);
  }
}

TEST_F(LoadTest, SourceMustBeListedAndWellFormed) {
  auto unlisted = Load();
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), plugin_errors::ErrNoSuchID);  // untraced

  // Listed, but not 32 lower-case hexadecimal digits: no path is built.
  for (std::string id : {"../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF",
                         "0123456789abcdef0123456789abcde", ""}) {
    AddInstance(env_, id, Dir(), "", false);
    auto db = LoadJsonDB(env_.ctx(), kRoot, id);
    ASSERT_FALSE(db) << id;
    EXPECT_TRUE(commerr::Is(db.error(), plugin_errors::ErrInvalidSourceID))
        << id;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir()));
}

TEST_F(LoadTest, UnreadableFilesFail) {
  AddInstance(env_, kID, Dir());
  ASSERT_FALSE(MkdirAll(Dir(), 0700));
  WriteText(File(), "");
  auto empty = Load();
  ASSERT_FALSE(empty);
  EXPECT_TRUE(commerr::Is(empty.error(), commerr::ErrEOF));

  WriteText(File(), "{\"Users\": [");
  EXPECT_FALSE(Load());
}

TEST_F(LoadTest, SaveFailuresAreReturned) {
  AddInstance(env_, kID, Dir());
  auto db = Load();
  ASSERT_TRUE(db);
  std::filesystem::remove(File());
  std::filesystem::create_directory(File());
  Error err = db->SaveDB(env_.ctx());
  ASSERT_TRUE(err);
  EXPECT_EQ(commerr::UnTrace(err).Text(), File() + " is a directory");

  // A directory that cannot be made: its parent is a file.
  WriteText(env_.dir() + "/plain", "x");
  LoadedJson other(std::make_shared<JsonDB>(), {}, env_.dir() + "/plain/f.gob",
                   kID);
  EXPECT_TRUE(other.SaveDB(env_.ctx()));
}

TEST_F(LoadTest, ChangesAreSavedAndSeenByTheNextLoad) {
  AddInstance(env_, kID, Dir());
  auto first = Load();
  ASSERT_TRUE(first);
  auto second = Load();
  ASSERT_TRUE(second);
  first->MutableDB().Users.push_back(User("u1", "a<b>@x", "pw"));
  EXPECT_TRUE(second->DB().Users.empty());  // each record its own copy
  ASSERT_FALSE(first->SaveDB(env_.ctx()));
  EXPECT_EQ(ModeOf(File()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(File() + ".tmp"));
  EXPECT_NE(ReadText(File()).find("a\\u003cb\\u003e@x"), std::string::npos);

  auto third = Load();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->DB(), first->DB());
}

TEST_F(LoadTest, FileChangedBehindTheParsedCopyIsReadAgain) {
  AddInstance(env_, kID, Dir());
  ASSERT_TRUE(Load());
  // Same length as the empty document, written to a new file renamed over
  // the old one.
  std::string same_size = std::string(kEmptyDoc);
  same_size.replace(same_size.find("null"), 4, "[  ]");
  ASSERT_EQ(same_size.size(), std::string(kEmptyDoc).size());
  WriteText(File() + ".new", same_size);
  std::filesystem::rename(File() + ".new", File());
  auto db = Load();
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->DB().Users.IsNull());

  // Rewritten in place with other content.
  WriteText(File(), R"({"Users": [{"Email": "in@place"}]})");
  db = Load();
  ASSERT_TRUE(db);
  ASSERT_EQ(db->DB().Users.size(), 1u);
  EXPECT_EQ(db->DB().Users[0].Email, "in@place");
}

TEST_F(LoadTest, ConcurrentChangesAreNotLost) {
  AddInstance(env_, kID, Dir());
  constexpr int kWriters = 4, kEach = 15;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          auto db = LoadJsonDBForUpdate(env_.ctx(), kRoot, kID);
          ASSERT_TRUE(db);
          db->MutableDB().Users.push_back(
              User(std::to_string(w * 100 + i), "u@x"));
          std::this_thread::yield();
          ASSERT_FALSE(db->SaveDB(env_.ctx()));
        }
      });
    }
  }
  auto db = Load();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->DB().Users.size(), static_cast<size_t>(kWriters * kEach));
}

TEST_F(LoadTest, SaveWaitsForAChangeInProgress) {
  AddInstance(env_, kID, Dir());
  auto editing = LoadJsonDBForUpdate(env_.ctx(), kRoot, kID);
  ASSERT_TRUE(editing);
  std::atomic<bool> saved{false};
  std::jthread other([&] {
    auto db = Load();
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->SaveDB(env_.ctx()));
    saved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(saved);
  editing = commerr::Fail(commerr::New("done"));  // ends the change
  other.join();
  EXPECT_TRUE(saved);
}

// Readers racing a writer outside the server that saves as editors do
// (removes the file, then writes it anew) or moves it aside and back: no
// read puts anything in its place, and each save is what the file holds.
TEST_F(LoadTest, ReadsNeverWriteWhileTheFileIsAway) {
  AddInstance(env_, kID, Dir());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        (void)Load();
        ++reads;
      }
    });
  }
  // Stops the readers before they are joined, however the test ends.
  struct Stop {
    std::atomic<bool>& done;
    ~Stop() { done = true; }
  } stop{done};
  for (int i = 0; i < 40; ++i) {
    const std::string saved =
        R"({"Users": [{"Email": "v)" + std::to_string(i) + R"(@x"}]})";
    // Long enough for the readers to meet the missing file.
    auto away = [&] {
      for (int seen = reads + 6; reads < seen;) std::this_thread::yield();
    };
    if (i % 2 == 0) {
      std::filesystem::remove(File());
      away();
      EXPECT_FALSE(std::filesystem::exists(File())) << i;
      WriteText(File(), saved);
    } else {
      WriteText(File() + ".new", saved);
      std::filesystem::rename(File(), File() + ".old");
      away();
      EXPECT_FALSE(std::filesystem::exists(File())) << i;
      std::filesystem::rename(File() + ".new", File());
    }
    away();
    EXPECT_EQ(ReadText(File()), saved) << i;
  }
}

// A database large enough that writing it takes a while.
JsonDB Big(const std::string& tag) {
  JsonDB db;
  for (int i = 0; i < 20000; ++i) {
    db.Users.push_back(User(tag + std::to_string(i),
                            tag + std::to_string(i) + "@example.com", "pw"));
  }
  return db;
}

TEST_F(LoadTest, CrashDuringSaveLeavesOneWholeVersion) {
  AddInstance(env_, kID, Dir());
  ASSERT_TRUE(Load());
  const JsonDB versions[] = {Big("a"), Big("bb")};
  const size_t sizes[] = {EncodeDB(versions[0]).size(),
                          EncodeDB(versions[1]).size()};
  {
    LoadedJson first(std::make_shared<JsonDB>(versions[0]), {}, File(), kID);
    ASSERT_FALSE(first.SaveDB(env_.ctx()));
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the two versions in turn until it is killed.
      for (int i = 1;; ++i) {
        LoadedJson db(std::make_shared<JsonDB>(versions[i % 2]), {}, File(),
                      kID);
        if (db.SaveDB(env_.ctx())) ::_exit(3);
      }
    }
    // The kill comes at a random moment, or at once when the file is seen
    // holding neither whole version (as a save that rewrites it in place
    // would leave it).
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(20 + rng() % 150);
    while (std::chrono::steady_clock::now() < until) {
      struct stat st;
      if (::stat(File().c_str(), &st) != 0 ||
          (static_cast<size_t>(st.st_size) != sizes[0] &&
           static_cast<size_t>(st.st_size) != sizes[1])) {
        break;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";

    auto db = DecodeDB(ReadText(File()));
    ASSERT_TRUE(db) << "round " << round << ": " << db.error().Text();
    EXPECT_TRUE(*db == versions[0] || *db == versions[1]) << "round " << round;
  }
  // The next save replaces whatever the crash left behind.
  auto db = Load();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->SaveDB(env_.ctx()));
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::udb
