#include "mailengine/imap/session/search_sets.h"

#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::imap::session {
namespace {

TEST(SeqSetsAsUidsTest, SetsBecomeUidsOfTheView) {
  // The client still numbers 1 to 5; the message it numbers 3 (UID 12) may
  // be gone from the folder.
  const FolderView view({10, 11, 12, 14, 20});
  struct Case {
    std::string criteria, want;
  };
  const Case cases[] = {
      {"2:4", "UID 11:12,14"},
      {"*", "UID 20"},
      {"NOT 1,5 SEEN", "NOT UID 10,20 SEEN"},
      {"OR 1 (2 UNSEEN)", "OR UID 10 (UID 11 UNSEEN)"},
      {"9:12", "UID 0"},  // beyond the view: no message
      // Operands of keys are no sets.
      {"LARGER 100 UID 3:4", "LARGER 100 UID 3:4"},
      {"HEADER X-N 2 1", "HEADER X-N 2 UID 10"},
      {"SUBJECT \"1 \\\" 2\" 3", "SUBJECT \"1 \\\" 2\" UID 12"},
      {"UNSEEN", "UNSEEN"},
  };
  for (const Case& c : cases) {
    auto got = SeqSetsAsUids(c.criteria, view);
    ASSERT_TRUE(got) << c.criteria;
    EXPECT_EQ(*got, c.want) << c.criteria;
  }
  EXPECT_EQ(SeqSetsAsUids("1:0", view).error(), vornerrors::ErrImapSyntaxError);
}

}  // namespace
}  // namespace vorn::imap::session
