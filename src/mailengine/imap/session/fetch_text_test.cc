#include "mailengine/imap/session/fetch_text.h"

#include <gtest/gtest.h>

namespace vorn::imap::session {
namespace {

TEST(FetchTextTest, NamesUidOnlyForTheItemItself) {
  struct Case {
    const char* items;
    bool uid;
  } cases[] = {
      {"(UID FLAGS)", true},
      {"(flags uid)", true},
      {"uid", true},
      {"(FLAGS X-UID)", true},  // the storage reads UID there too
      {"FLAGS", false},
      {"ALL", false},
      {"(BODY.PEEK[HEADER.FIELDS (UID SUBJECT)])", false},
      {"(BODY[HEADER.FIELDS (X-UID)] FLAGS)", false},
      {"(UIDS FLAGS)", false},
      {"(RFC822.SIZE UIDNEXT)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesUid(c.items), c.uid) << c.items;
}

TEST(FetchTextTest, LeadingUid) {
  struct Case {
    const char* text;
    uint64_t uid;
    size_t len;
  } cases[] = {
      {"UID 7", 7, 5},
      {"UID 12 FLAGS (\\Seen)", 12, 7},
      {"FLAGS () UID 7", 0, 0},
      {"UID x FLAGS ()", 0, 0},
      {"UID  7", 0, 0},
      {"uid 7", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    size_t len = 0;
    EXPECT_EQ(LeadingUid(c.text, &len), c.uid) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
  }
}

TEST(FetchTextTest, FindUidSkipsOtherItemsValues) {
  struct Case {
    std::string text;
    uint64_t uid;
  } cases[] = {
      {"UID 3 FLAGS ()", 3},
      {"FLAGS (\\Seen) UID 41", 41},
      // Values that hold the text "UID 9" are skipped as a whole.
      {"BODY[] {11}\r\nUID 9 (\")\r\n UID 5", 5},
      {"ENVELOPE (\"UID 9\" NIL (\"a \\\" UID 9\")) UID 6", 6},
      {"BODY[HEADER.FIELDS (UID)]<0> {0}\r\n UID 8", 8},
      {"BODY ((\"text\" \"plain\") \"mixed\") RFC822.SIZE 20 UID 4", 4},
      {"FLAGS (\\Seen)", 0},
      // Malformed: an unclosed list or string, a short literal.
      {"FLAGS (\\Seen UID 3", 0},
      {"ENVELOPE (\"x) UID 3", 0},
      {"BODY[] {50}\r\nUID 3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindUid(c.text), c.uid) << c.text;
}

// The FLAGS item is found by walking the items, never by the first text
// that looks like it: a message's own bytes may hold "FLAGS (".
TEST(FetchTextTest, ItemValueSkipsOtherItemsValues) {
  struct Case {
    std::string text;
    std::optional<std::string_view> flags;
  } cases[] = {
      {"UID 3 FLAGS (\\Seen kw)", "(\\Seen kw)"},
      {"FLAGS ()", "()"},
      {"BODY[] {17}\r\nFLAGS (\\Seen) x\r\n FLAGS (new)", "(new)"},
      {"BODY[HEADER.FIELDS (FLAGS)] {0}\r\n FLAGS (a)", "(a)"},
      {"ENVELOPE (\"FLAGS (x)\" NIL) FLAGS (b)", "(b)"},
      {"UID 3", std::nullopt},
      {"BODY[] {40}\r\nFLAGS (x)", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemValue(c.text, "FLAGS"), c.flags) << c.text;
  }
}

}  // namespace
}  // namespace vorn::imap::session
