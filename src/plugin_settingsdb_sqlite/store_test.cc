// The data operations, through the plugin as the rest of the system uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "lib/commerr/commerr.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_settingsdb_sqlite/test_util.h"
#include "testing/journal_capture.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using testutil::DebugCtx;
using testutil::Peek;
using testutil::TempDir;
using Strings = std::vector<std::string>;

// Each test gets its own directory, store and second connection. Assertions read an Error as true
// when it holds a failure, so ASSERT_FALSE on a write means that the write succeeded. A Result is
// the other way round and is true when it holds a value.
class StoreTest : public ::testing::Test {
 protected:
  // Peek opens the file without the create flag, so the store has to be opened first for the file
  // to exist.
  void SetUp() override {
    ASSERT_FALSE(db_.Open(ctx_, {{"DatabaseDir", dir_.path()}}));
    peek_ = std::make_unique<Peek>(dir_.file());
  }

  // On a failed read the marker value is returned, because an empty list would look the same as an
  // absent key in the comparisons below.
  Strings StrList(const std::string& key) {
    auto list = db_.GetStringList(ctx_, key);
    EXPECT_TRUE(list) << list.error().Text();
    return list.value_or(Strings{"<error>"});
  }

  // The stored positions of the key's values, in order.
  std::vector<int64_t> Positions(const std::string& key) {
    // Peek::Int yields a single number, so the rows are counted first and then fetched one by one
    // by offset. The key is pasted into the SQL and must hold no quote.
    std::vector<int64_t> seqs;
    int64_t count = peek_->Int(
        "select count(*) from param_values join names on names.id = name_id "
        "where name = '" +
        key + "'");
    for (int64_t i = 0; i < count; ++i) {
      seqs.push_back(peek_->Int(
          "select seq from param_values join names on names.id = name_id "
          "where name = '" +
          key + "' order by seq limit 1 offset " + std::to_string(i)));
    }
    return seqs;
  }

  // Members are destroyed in reverse order, so the second connection and the store go before the
  // directory is removed.
  TempDir dir_;
  context::Context ctx_ = DebugCtx();
  sqliteSetingsDb db_;
  std::unique_ptr<Peek> peek_;
};

TEST_F(StoreTest, AbsentKeyReadsEmptyWithoutError) {
  EXPECT_EQ(db_.GetString(ctx_, "nope").value(), "");
  EXPECT_EQ(db_.GetInt(ctx_, "nope").value(), 0);
  EXPECT_EQ(db_.GetFloat(ctx_, "nope").value(), 0.0);
  EXPECT_FALSE(db_.GetBool(ctx_, "nope").value());
  EXPECT_TRUE(db_.GetStringList(ctx_, "nope").value().empty());
  EXPECT_TRUE(db_.GetIntList(ctx_, "nope").value().empty());
  EXPECT_TRUE(db_.GetFloatList(ctx_, "nope").value().empty());
  // The getters give "" and 0 for an absent key, but the key must not seem to contain those
  // values.
  EXPECT_FALSE(db_.StrListContains(ctx_, "nope", ""));
  EXPECT_FALSE(db_.IntListContains(ctx_, "nope", 0));
  EXPECT_FALSE(db_.FloatListContains(ctx_, "nope", 0));
  EXPECT_FALSE(db_.Del(ctx_, "nope"));
  EXPECT_FALSE(db_.StrListExclude(ctx_, "nope", "x"));
  EXPECT_FALSE(db_.IntListExclude(ctx_, "nope", 1));
  EXPECT_FALSE(db_.FloatListExclude(ctx_, "nope", 1));
  // Deleting or excluding under an absent key succeeds, and none of the calls above may leave a
  // name behind.
  EXPECT_EQ(peek_->Int("select count(*) from names"), 0);
}

TEST_F(StoreTest, ScalarsRoundTrip) {
  // The values sit at the edges: text outside ASCII with a tab, the lowest 64-bit integer, and a
  // negative fraction that a double holds exactly, so plain equality is enough.
  ASSERT_FALSE(db_.SetString(ctx_, "s", "Привет\tмир"));
  ASSERT_FALSE(db_.SetInt(ctx_, "i", INT64_MIN));
  ASSERT_FALSE(db_.SetFloat(ctx_, "f", -0.125));
  ASSERT_FALSE(db_.SetBool(ctx_, "b", true));
  EXPECT_EQ(db_.GetString(ctx_, "s").value(), "Привет\tмир");
  EXPECT_EQ(db_.GetInt(ctx_, "i").value(), INT64_MIN);
  EXPECT_EQ(db_.GetFloat(ctx_, "f").value(), -0.125);
  EXPECT_TRUE(db_.GetBool(ctx_, "b").value());
  ASSERT_FALSE(db_.SetBool(ctx_, "b", false));
  EXPECT_FALSE(db_.GetBool(ctx_, "b").value());
  // A Set replaces, it does not add.
  ASSERT_FALSE(db_.SetString(ctx_, "s", "second"));
  EXPECT_EQ(StrList("s"), Strings{"second"});
}

TEST_F(StoreTest, ListsKeepOrderAndPositions) {
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"a", "b", "c"}));
  ASSERT_FALSE(db_.StrListExclude(ctx_, "l", "b"));
  ASSERT_FALSE(db_.StrListAppend(ctx_, "l", "d"));
  EXPECT_EQ(StrList("l"), (Strings{"a", "c", "d"}));
  // The three values start at 0, 1 and 2. Excluding "b" frees 1, but the append goes after the
  // last position, 2, and so gets 3. Gaps are not refilled, and the order stays that of insertion.
  EXPECT_EQ(Positions("l"), (std::vector<int64_t>{0, 2, 3}));

  // An empty list leaves the key present; the next append is at 0.
  ASSERT_FALSE(db_.SetStringList(ctx_, "e", {}));
  EXPECT_EQ(peek_->Int("select count(*) from names where name = 'e'"), 1);
  ASSERT_FALSE(db_.StrListAppend(ctx_, "e", "x"));
  EXPECT_EQ(StrList("e"), Strings{"x"});
  EXPECT_EQ(Positions("e"), std::vector<int64_t>{0});

  // Appending to an absent key creates it.
  ASSERT_FALSE(db_.IntListAppend(ctx_, "n", 7));
  ASSERT_FALSE(db_.IntListAppend(ctx_, "n", -7));
  EXPECT_EQ(db_.GetIntList(ctx_, "n").value(), (std::vector<int64_t>{7, -7}));
  ASSERT_FALSE(db_.SetFloatList(ctx_, "fl", {1.5, 2.5}));
  ASSERT_FALSE(db_.FloatListAppend(ctx_, "fl", 3.5));
  EXPECT_EQ(db_.GetFloatList(ctx_, "fl").value(),
            (std::vector<double>{1.5, 2.5, 3.5}));
}

TEST_F(StoreTest, DuplicatesAreKeptAndOneExcludeRemovesAll) {
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"x", "y"}));
  ASSERT_FALSE(db_.StrListAppend(ctx_, "l", "x"));
  EXPECT_EQ(StrList("l"), (Strings{"x", "y", "x"}));
  EXPECT_TRUE(db_.StrListContains(ctx_, "l", "x"));
  // The values equal to "x" are at positions 0 and 2, and one call removes both.
  ASSERT_FALSE(db_.StrListExclude(ctx_, "l", "x"));
  EXPECT_EQ(StrList("l"), Strings{"y"});
  EXPECT_FALSE(db_.StrListContains(ctx_, "l", "x"));

  ASSERT_FALSE(db_.SetIntList(ctx_, "i", {3, 4, 3}));
  ASSERT_FALSE(db_.IntListExclude(ctx_, "i", 3));
  EXPECT_EQ(db_.GetIntList(ctx_, "i").value(), std::vector<int64_t>{4});
  // 0.5 and 0.25 are exact in binary, so matching by equality is reliable here.
  ASSERT_FALSE(db_.SetFloatList(ctx_, "f", {0.5, 0.25, 0.5}));
  ASSERT_FALSE(db_.FloatListExclude(ctx_, "f", 0.5));
  EXPECT_EQ(db_.GetFloatList(ctx_, "f").value(), std::vector<double>{0.25});
}

TEST_F(StoreTest, DelRemovesKeyAndValues) {
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"a", "b"}));
  ASSERT_FALSE(db_.Del(ctx_, "l"));
  EXPECT_TRUE(StrList("l").empty());
  EXPECT_EQ(peek_->Int("select count(*) from names"), 0);
  // Counted in the table itself, since values left without their name would not show through the
  // store's reads.
  EXPECT_EQ(peek_->Int("select count(*) from param_values"), 0);
}

TEST_F(StoreTest, KeysAreByteExact) {
  // The keys differ only in case, in a trailing space or after a zero byte. The length 11 is given
  // because construction from a plain literal would stop at that byte and give "Server".
  const std::string keys[] = {"ServerName", "servername", "ServerName ",
                              std::string("Server\0Name", 11)};
  for (const auto& key : keys) ASSERT_FALSE(db_.SetString(ctx_, key, key));
  // Reading starts only after all four writes, so two keys treated as one would show the later
  // key's text under the earlier key.
  for (const auto& key : keys) EXPECT_EQ(db_.GetString(ctx_, key).value(), key);
  EXPECT_EQ(peek_->Int("select count(*) from names"), 4);
}

TEST_F(StoreTest, ValuesAreByteExact) {
  // Five bytes: a zero in the middle, 0xff, which is never valid in UTF-8, and a closing newline.
  const std::string value("a\0b\xff\n", 5);
  ASSERT_FALSE(db_.StrListAppend(ctx_, "v", value));
  EXPECT_EQ(db_.GetString(ctx_, "v").value(), value);
  EXPECT_TRUE(db_.StrListContains(ctx_, "v", value));
  // "a" is what remains if the value is cut at its zero byte, so a match here would mean a
  // truncated comparison.
  EXPECT_FALSE(db_.StrListContains(ctx_, "v", "a"));
}

TEST_F(StoreTest, WrongKindReadsZeroWithDebugLine) {
  testing::JournalCapture journal;
  ASSERT_FALSE(db_.SetInt(ctx_, "i", 5));
  auto s = db_.GetString(ctx_, "i");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "");
  EXPECT_EQ(db_.GetFloat(ctx_, "i").value(), 0.0);
  // The fallback is true so that a failed read cannot pass for the expected false.
  EXPECT_FALSE(db_.GetBool(ctx_, "i").value_or(true));  // 5 is no boolean row
  ASSERT_FALSE(db_.SetBool(ctx_, "b", true));
  EXPECT_EQ(db_.GetInt(ctx_, "b").value(), 0);
  EXPECT_TRUE(db_.GetBool(ctx_, "b").value());

  // Mixed kinds read as empty with every kind.
  ASSERT_FALSE(db_.StrListAppend(ctx_, "i", "x"));
  // The key now holds the integer 5 and the text "x". Whichever kind is asked for, one of the two
  // rows lacks it, and that empties the whole list.
  EXPECT_TRUE(db_.GetIntList(ctx_, "i").value().empty());
  EXPECT_TRUE(db_.GetStringList(ctx_, "i").value().empty());
  // Unlike a list read, the membership test skips rows of another kind, so 5 is still found.
  EXPECT_TRUE(db_.IntListContains(ctx_, "i", 5));

  bool debug_seen = false;
  for (const auto& [priority, line] : journal.lines()) {
    // The text is the start of the message that Column writes when it meets a row of another kind.
    if (priority == 4 && line.starts_with("[DEBUG] key \"i\"")) {
      debug_seen = true;
    }
  }
  EXPECT_TRUE(debug_seen);
}

TEST_F(StoreTest, SetIntThenGetBoolIsFalse) {
  ASSERT_FALSE(db_.SetInt(ctx_, "one", 1));
  // The 1 is stored as an integer, and a boolean read looks only at the boolean column, so it does
  // not count as true.
  EXPECT_FALSE(db_.GetBool(ctx_, "one").value());
}

TEST_F(StoreTest, FloatContainsMatchesTheExactDouble) {
  // The sum is 0.30000000000000004 as a double, not 0.3. The stored value must match itself but
  // neither its nearest neighbour nor 0.3, which rules out a tolerance or a shortened text form.
  const double stored = 0.1 + 0.2;
  ASSERT_FALSE(db_.FloatListAppend(ctx_, "f", stored));
  EXPECT_TRUE(db_.FloatListContains(ctx_, "f", stored));
  EXPECT_FALSE(db_.FloatListContains(ctx_, "f", std::nextafter(stored, 1.0)));
  EXPECT_FALSE(db_.FloatListContains(ctx_, "f", 0.3));
}

// A Set is one transaction: a failing insert leaves the earlier values.
TEST_F(StoreTest, FailedSetChangesNothing) {
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"old"}));
  // Positions start at 0, so the trigger refuses the third value, after "a" and "b" have gone in.
  // In SQLite, raise(abort) undoes only the failing statement, so "old" comes back only if the
  // store rolls back the whole transaction.
  ASSERT_EQ(peek_->Exec("create trigger refuse before insert on param_values "
                        "when new.seq = 2 begin select raise(abort, "
                        "'third insert refused'); end"),
            "");
  Error err = db_.SetStringList(ctx_, "l", {"a", "b", "c"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("third insert refused"), std::string::npos);
  EXPECT_EQ(StrList("l"), Strings{"old"});

  // The store goes on working after the rollback.
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"a", "b"}));
  EXPECT_EQ(StrList("l"), (Strings{"a", "b"}));
}

TEST_F(StoreTest, ClosedStoreFailsTheCheck) {
  // The value is stored first, so the false from StrListContains below is due to the closing and
  // not to a missing value.
  ASSERT_FALSE(db_.SetString(ctx_, "k", "v"));
  ASSERT_FALSE(db_.Close(ctx_));
  auto i = db_.GetInt(ctx_, "k");
  ASSERT_FALSE(i);
  EXPECT_TRUE(commerr::Is(i.error(), ErrDatabaseClosed));
  EXPECT_FALSE(db_.GetFloat(ctx_, "k"));
  EXPECT_FALSE(db_.GetString(ctx_, "k"));
  EXPECT_FALSE(db_.GetStringList(ctx_, "k"));
  EXPECT_FALSE(db_.GetBool(ctx_, "k"));
  EXPECT_FALSE(db_.StrListContains(ctx_, "k", "v"));
  EXPECT_TRUE(commerr::Is(db_.SetString(ctx_, "k", "w"), ErrDatabaseClosed));
  EXPECT_TRUE(db_.StrListAppend(ctx_, "k", "w"));
  EXPECT_TRUE(db_.Del(ctx_, "k"));
  // Closing again is no failure.
  EXPECT_FALSE(db_.Close(ctx_));
}

// Reads come from memory once warm; every write of the process replaces
// what they see, and a read that fails is an error, never an empty value.
TEST_F(StoreTest, WarmReadsAreServedFromMemoryAndWritesReplaceThem) {
  ASSERT_FALSE(db_.SetStringList(ctx_, "l", {"a", "b"}));
  ASSERT_FALSE(db_.SetInt(ctx_, "i", 7));
  // These three reads fill the cache. The absent key is read too, because its empty result is
  // cached like any other.
  EXPECT_EQ(StrList("l"), (Strings{"a", "b"}));
  EXPECT_EQ(db_.GetInt(ctx_, "i").value(), 7);
  EXPECT_EQ(db_.GetString(ctx_, "absent").value(), "");

  // The file can no longer be read: warm keys still answer, cold ones fail.
  ASSERT_EQ(peek_->Exec("alter table param_values rename to gone"), "");
  EXPECT_EQ(StrList("l"), (Strings{"a", "b"}));
  EXPECT_TRUE(db_.StrListContains(ctx_, "l", "b"));
  EXPECT_EQ(db_.GetInt(ctx_, "i").value(), 7);
  EXPECT_EQ(db_.GetString(ctx_, "absent").value(), "");
  // "cold" has not been read before, so each getter has to go to the file and must report the
  // failure instead of a zero value.
  for (auto read : std::vector<std::function<bool()>>{
           [&] { return bool(db_.GetString(ctx_, "cold")); },
           [&] { return bool(db_.GetInt(ctx_, "cold")); },
           [&] { return bool(db_.GetFloatList(ctx_, "cold")); },
           [&] { return bool(db_.GetBool(ctx_, "cold")); },
       }) {
    EXPECT_FALSE(read());
  }
  // A failed write drops the key too: the next read goes to the file.
  EXPECT_TRUE(db_.StrListAppend(ctx_, "l", "c"));
  EXPECT_FALSE(db_.GetStringList(ctx_, "l"));
  ASSERT_EQ(peek_->Exec("alter table gone rename to param_values"), "");
  // With the table back, the list is read from the file again and shows that the failed append
  // stored nothing.
  EXPECT_EQ(StrList("l"), (Strings{"a", "b"}));

  // Each kind of write replaces the cached value.
  struct Case {
    const char* what;
    std::function<Error()> write;
    Strings want;
  } cases[] = {
      {"append",
       [&] { return db_.StrListAppend(ctx_, "l", "c"); },
       {"a", "b", "c"}},
      {"exclude",
       [&] { return db_.StrListExclude(ctx_, "l", "a"); },
       {"b", "c"}},
      {"set", [&] { return db_.SetStringList(ctx_, "l", {"x"}); }, {"x"}},
      {"del", [&] { return db_.Del(ctx_, "l"); }, {}},
  };
  // The cases build on each other: {a, b} becomes {a, b, c}, then {b, c}, then {x}, then empty.
  // The read after each write also warms the cache again, so the next write has an old value to
  // replace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.write());
    EXPECT_EQ(StrList("l"), c.want);
  }
}

TEST_F(StoreTest, ReadsDoNotCompactTheTimerDoes) {
  const int64_t day = 86400;
  const int64_t now = UnixNow();
  // Puts the last compaction ten minutes more than a day back, so that one is due. Neither the
  // read nor the write below may move this time.
  peek_->Exec("update system set vacuum_time = " +
              std::to_string(now - day - 600));
  ASSERT_TRUE(db_.GetString(ctx_, "k"));
  ASSERT_FALSE(db_.SetString(ctx_, "k", "v"));
  EXPECT_EQ(peek_->Int("select vacuum_time from system"), now - day - 600);

  // Opening runs the check; the timer runs it again later.
  sqliteSetingsDb timed(std::chrono::milliseconds(20));
  ASSERT_FALSE(timed.Open(ctx_, {{"DatabaseDir", dir_.path()}}));
  EXPECT_GE(peek_->Int("select vacuum_time from system"), now);
  // Made overdue once more, so that only the timer, with its 20 ms period, can bring the time
  // forward.
  peek_->Exec("update system set vacuum_time = " +
              std::to_string(now - day - 600));
  // Waits in steps of 10 ms, at most 200 of them, and stops as soon as the time is no longer a day
  // old.
  for (int i = 0;
       i < 200 && peek_->Int("select vacuum_time from system") < now - day;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(peek_->Int("select vacuum_time from system"), now);
  // The check fails on its own, not in the operations.
  peek_->Exec("delete from system");
  EXPECT_TRUE(timed.CheckCompaction(ctx_));
  EXPECT_EQ(timed.GetString(ctx_, "k").value(), "v");
  EXPECT_FALSE(timed.Close(ctx_));
  // After closing, the check returns no error although the row is still missing.
  EXPECT_FALSE(timed.CheckCompaction(ctx_));
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
