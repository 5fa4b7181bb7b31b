// What one folder object hears of the flag changes made through another
// object of the same folder, by another program, and by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "plugin_mailstorage_maildir/mbox/iter_fixture.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using Updates = std::vector<std::pair<uint64_t, std::string>>;

class FlagUpdatesTest : public IterFixture {
 protected:
  // The files are put before either object opens the folder, so their flags, such as \Seen on
  // message 2, are no news to it.
  void SetUp() override {
    Put(1, kPlain, "");
    Put(2, kPlain, "S");
    Put(3, kPlain, "");
    mine_ = Open(dir_);
    other_ = Open(dir_);
    ASSERT_TRUE(mine_ && other_);
  }
  void Store(folder& f, const std::string& set, const std::string& flags,
             bool silent = false) {
    auto iter = f.GetStoreIter(set, "+", flags, false, silent);
    ASSERT_TRUE(iter) << iter.error().Text();
    // The iterator is run to its end, since the changes are made message by message as it
    // advances.
    while ((*iter)->Next(ctx())) {
      auto val = (*iter)->Val(ctx());
      ASSERT_TRUE(val) << val.error().Text();
    }
    EXPECT_FALSE((*iter)->Close(ctx()));
  }
  // The updates as the next command's check finds them.
  Updates Heard(folder& f) {
    // FlagUpdates only compares against the index last checked, so the folder is reconciled first
    // to bring in the new file names.
    EXPECT_FALSE(f.Reconcile());
    Updates got;
    EXPECT_FALSE(f.FlagUpdates([&](uint64_t uid, std::string_view names) {
      got.emplace_back(uid, std::string(names));
    }));
    return got;
  }

  std::shared_ptr<folder> mine_;
  std::shared_ptr<folder> other_;
};

TEST_F(FlagUpdatesTest, ChangesByOthersAreHeardOnce) {
  struct Case {
    const char* name;
    std::function<void()> change;
    Updates want;
  };
  // The cases share one folder and run in order: each starts from the flags the earlier ones left.
  // Message 3, for one, goes from no letters to "D", "DS", "DFS" and at last "DFRS".
  const Case cases[] = {
      {"nothing changed", [] {}, {}},
      {"another object's STORE",
       [&] { Store(*other_, "1:2", "\\Flagged"); },
       {{1, "\\Flagged"}, {2, "\\Flagged \\Seen"}}},
      {"another program's rename",
       [&] {
         fs::rename(dir_ + "/cur/" + Mid(3) + ":2,",
                    dir_ + "/cur/" + Mid(3) + ":2,D");
       },
       {{3, "\\Draft"}}},
      {"this object's STORE, answered",
       [&] { Store(*mine_, "1", "\\Answered"); },
       {}},
      {"this object's silent STORE on flags it knew",
       [&] { Store(*mine_, "3", "\\Seen", true); },
       {}},
      {"a silent STORE over a change it had not heard of",
       [&] {
         // Message 2 goes from "FS" to "FRS", then to "DFRS". The silent change started from a
         // name this object had not heard of, so the whole set is reported.
         Store(*other_, "2", "\\Answered");
         Store(*mine_, "2", "\\Draft", true);
       },
       {{2, "\\Draft \\Flagged \\Answered \\Seen"}}},
      {"an answered STORE over a change it had not heard of",
       [&] {
         // Message 1 ends as "DFRS" too, but the answered STORE told the user all its flags, the
         // other's \Seen among them.
         Store(*other_, "1", "\\Seen");
         Store(*mine_, "1", "\\Draft");
       },
       {}},
      {"its own change, then another's",
       [&] {
         // The name known from its own change ends in "DFS"; the other's makes it "DFRS", so the
         // message is heard.
         Store(*mine_, "3", "\\Flagged");
         Store(*other_, "3", "\\Answered");
       },
       {{3, "\\Draft \\Flagged \\Answered \\Seen"}}},
      {"a new message and an expunged one",
       [&] {
         Put(4, kPlain, "F");
         // The name holds the letters that the earlier cases gave message 1. Neither an arrival
         // nor a removal counts as a flag change.
         fs::remove(dir_ + "/cur/" + Mid(1) + ":2,DFRS");
       },
       {}},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(Heard(*mine_), c.want) << c.name;
    EXPECT_EQ(Heard(*mine_), Updates{}) << c.name << ": heard twice";
  }
}

TEST_F(FlagUpdatesTest, KnowFlagsForgetsEarlierChanges) {
  Store(*other_, "1", "\\Flagged");
  ASSERT_FALSE(mine_->Reconcile());
  mine_->KnowFlags();
  EXPECT_EQ(Heard(*mine_), Updates{});
  // Only the change made after KnowFlags is heard, but with the message's full set of flags, the
  // earlier \Flagged included.
  Store(*other_, "1", "\\Seen");
  EXPECT_EQ(Heard(*mine_), (Updates{{1, "\\Flagged \\Seen"}}));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
