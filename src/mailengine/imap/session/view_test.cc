#include "mailengine/imap/session/view.h"

#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::imap::session {
namespace {

// A view whose UIDs have gaps, as after expunges: seq 1..6.
const std::vector<uint64_t> kUids = {3, 4, 5, 9, 10, 20};

TEST(FolderViewTest, SequenceSetsBecomeTheUidsOfTheSameMessages) {
  struct Case {
    const char* set;
    const char* uids;
  } cases[] = {
      {"1", "3"},
      {"4", "9"},
      {"1:3", "3:5"},
      {"3:1", "3:5"},
      {"1:*", "3:5,9:10,20"},
      {"*", "20"},
      {"*:5", "10,20"},
      {"2,4,6", "4,9,20"},
      {"6,1,1", "3,20"},
      {"5:9", "10,20"},  // beyond the view: only what exists
      {"7", ""},
  };
  FolderView view(kUids);
  for (const Case& c : cases) {
    auto got = view.UidSet(c.set);
    ASSERT_TRUE(got) << c.set;
    EXPECT_EQ(*got, c.uids) << c.set;
  }
  EXPECT_EQ(view.Uid(4), 9u);
  EXPECT_EQ(view.Uid(0), 0u);
  EXPECT_EQ(view.Uid(7), 0u);
  // And back: every UID of the view to its number, others to 0.
  for (uint64_t seq = 1; seq <= kUids.size(); ++seq)
    EXPECT_EQ(view.Seq(kUids[seq - 1]), seq);
  for (uint64_t uid : {0, 1, 6, 11, 21}) EXPECT_EQ(view.Seq(uid), 0u) << uid;
}

// What a command names of the view, against the folder as it is now:
// overlapping ranges count once, "*" reaches above every UID.
TEST(FolderViewTest, NamedMessagesAndThoseGoneFromTheFolder) {
  struct Case {
    const char* set;
    size_t named;
    bool missing;  // from kNow, which lost UIDs 4 and 10
  } cases[] = {
      {"3", 1, false},      {"4", 1, true},       {"1:*", 6, true},
      {"5:9,20", 3, false}, {"1:5,3:9", 4, true}, {"9:10,10", 2, true},
      {"11:*", 1, false},   {"21:*", 0, false},   {"6:8,30", 0, false},
      {"20:3", 6, true},    {"1:x", 0, false},  // malformed: names nothing
  };
  const std::vector<uint64_t> kNow = {3, 5, 9, 20, 21};
  FolderView view(kUids);
  for (const Case& c : cases) {
    EXPECT_EQ(view.CountNamed(c.set), c.named) << c.set;
    EXPECT_EQ(view.NamedMissing(c.set, kNow), c.missing) << c.set;
    EXPECT_FALSE(view.NamedMissing(c.set, kUids)) << c.set;
  }
}

TEST(FolderViewTest, EmptyViewAndMalformedSets) {
  FolderView empty;
  for (const char* set : {"*", "1:*"}) {
    auto got = empty.UidSet(set);
    ASSERT_TRUE(got) << set;
    EXPECT_EQ(*got, "") << set;
  }
  FolderView view(kUids);
  for (const char* set : {"", "0", "1:", "a", "1,,2", "1:2:3", "-1", "1 2"}) {
    auto got = view.UidSet(set);
    ASSERT_FALSE(got) << set;
    EXPECT_TRUE(commerr::Is(got.error(), vornerrors::ErrImapSyntaxError));
  }
}

}  // namespace
}  // namespace vorn::imap::session
