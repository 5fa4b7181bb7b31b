#include "lib/mimemessage/header_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::mimemessage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A block with a folded Subject, a key written with a blank before its
// colon, a key that starts like "Subject", and a second Received field.
constexpr std::string_view kBlock =
    "Received: from a\r\n"
    "\tby b\r\n"
    "Subject: Hello\r\n"
    " World\r\n"
    "Subject : spaced\r\n"
    "Subjective: other\r\n"
    "received: from c";

TEST(GetHeaderBytesAndEndPtrTest, CutsAtFirstEmptyLine) {
  const std::string msg = "A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore";
  auto [block, end] = GetHeaderBytesAndEndPtr(msg);
  EXPECT_EQ(block, "A: 1\r\nB: 2");
  EXPECT_EQ(end, 10u);
  // Rebuilding from the edited block and the rest gives the message back.
  EXPECT_EQ(std::string(block) + msg.substr(end), msg);
}

TEST(GetHeaderBytesAndEndPtrTest, HeaderFieldsAloneAreAllBlock) {
  for (std::string_view msg :
       {"A: 1\r\nB: 2\r\n", "A: 1\r\n folded\r\nB: 2", "Subject: cut\r\n"}) {
    auto [block, end] = GetHeaderBytesAndEndPtr(msg);
    EXPECT_EQ(block, msg.substr(0, msg.ends_with("\r\n") ? msg.size() - 2
                                                         : msg.size()))
        << msg;
    EXPECT_EQ(std::string(block) + std::string(msg.substr(end)), msg);
  }
}

TEST(GetHeaderBytesAndEndPtrTest, NoHeaderBlock) {
  for (std::string_view msg :
       {"no field\r\nA: 1\r\n", "\r\n\r\nbody", "A: 1\n\nbare LF only", "",
        "\r\n", "\r\nbody", " folded first\r\nA: 1\r\n", "A B: 1\r\n"}) {
    auto [block, end] = GetHeaderBytesAndEndPtr(msg);
    EXPECT_THAT(block, IsEmpty()) << msg;
    EXPECT_EQ(end, 0u) << msg;
  }
}

// The block ends before the first line that is neither a field nor a
// continuation: that line begins the body, empty line or not.
TEST(GetHeaderBytesAndEndPtrTest, ALineOfNoFieldEndsTheBlock) {
  const struct {
    std::string_view msg;
    std::string_view block;
  } cases[] = {
      {"A: 1\r\nno blank line\r\n", "A: 1"},
      {"Subject: a\r\nnot a header\r\nFrom: b@c\r\n\r\nbody\r\n", "Subject: a"},
      {"A: 1\r\n folded\r\nMeeting at 10:30\r\nB: 2\r\n\r\n",
       "A: 1\r\n folded"},
      {"A: 1\r\nB: bare\nLF\r\n\r\n", "A: 1"},
      {"A : old form\r\nB: 2\r\n\r\nx", "A : old form\r\nB: 2"},
      // The message's reader takes these lines as it does.
      {"From a@b Mon Jan  1 00:00:00 2024\r\nA: 1\r\n\r\nx",
       "From a@b Mon Jan  1 00:00:00 2024\r\nA: 1"},
      {"A: 1\r\nFrom a@b Mon Jan  1 00:00:00 2024\r\n\r\nx", "A: 1"},
      {"\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\nB: 2\r\n\r\n",
       "\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\nB: 2"},
      {"A: bare\rCR\r\nB: 2\r\n\r\nx", "A: bare\rCR\r\nB: 2"},
  };
  for (const auto& c : cases) {
    auto [block, end] = GetHeaderBytesAndEndPtr(c.msg);
    EXPECT_EQ(block, c.block) << c.msg;
    EXPECT_EQ(end, c.block.size()) << c.msg;
  }
}

TEST(DelKeyFromHeaderTest, DropsFoldedFieldsOnly) {
  EXPECT_EQ(DelKeyFromHeader(kBlock, "subject"),
            "Received: from a\r\n\tby b\r\nSubject : spaced\r\n"
            "Subjective: other\r\nreceived: from c");
  // Both Received fields go, with the continuation of the first one.
  EXPECT_EQ(DelKeyFromHeader(kBlock, "RECEIVED"),
            "Subject: Hello\r\n World\r\nSubject : spaced\r\n"
            "Subjective: other");
  EXPECT_EQ(DelKeyFromHeader(kBlock, "X-None"), kBlock);
}

TEST(ReplaceKeyInHeaderTest, ReplacesOneOccurrence) {
  struct Case {
    std::string_view key;
    int index;
    std::string want;
  };
  const Case cases[] = {
      // The first of two Received fields, its continuation dropped; the
      // key keeps the caller's letter case.
      {"RECEIVED", 1,
       "RECEIVED: new\r\nSubject: Hello\r\n World\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c"},
      {"Received", 2,
       "Received: from a\r\n\tby b\r\nSubject: Hello\r\n World\r\n"
       "Subject : spaced\r\nSubjective: other\r\nReceived: new"},
      {"Subject", 1,
       "Received: from a\r\n\tby b\r\nSubject: new\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c"},
      {"Subject", 2, std::string(kBlock)},
      {"Subject", 0, std::string(kBlock)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceKeyInHeader(kBlock, c.key, c.index, "new"), c.want)
        << c.key << " " << c.index;
  }
}

TEST(GetKeyFromHeaderTest, ValuesInLowerCase) {
  EXPECT_THAT(GetKeyFromHeader(kBlock, "Received"),
              ElementsAre("from a\n\tby b", "from c"));
  EXPECT_THAT(GetKeyFromHeader(kBlock, "subject"),
              ElementsAre("hello\n world"));
  EXPECT_THAT(
      GetKeyFromHeader("Message-ID: <ABC@Host.Example>\r\nX: y", "message-id"),
      ElementsAre("<abc@host.example>"));
  // Trailing blanks and CR of a continuation line go, leading ones stay;
  // non-ASCII letters are lowered too.
  EXPECT_THAT(GetKeyFromHeader("To: A\r\n  ÄB \t\r\r\nX: y", "to"),
              ElementsAre("a\n  äb"));
  EXPECT_THAT(GetKeyFromHeader(kBlock, "X-None"), IsEmpty());
}

TEST(AddMessageIDifNotExistsTest, AddsOnlyWhenMissing) {
  EXPECT_EQ(AddMessageIDifNotExists("From: a", "id1@host"),
            "From: a\r\nMessage-ID: <id1@host>");
  for (std::string_view block :
       {"From: a\r\nMessage-ID: <x@y>", "MESSAGE-id: <x@y>\r\nFrom: a"}) {
    EXPECT_EQ(AddMessageIDifNotExists(block, "id1@host"), block);
  }
  // "Message-Id :" is not a Message-ID field, so one is added.
  EXPECT_EQ(AddMessageIDifNotExists("Message-Id : <x>", "id"),
            "Message-Id : <x>\r\nMessage-ID: <id>");
}

TEST(AddFieldTest, TopAndBottom) {
  EXPECT_EQ(PrependHeaderByKey("From: a\r\nTo: b", "X-Top", "1"),
            "X-Top: 1\r\nFrom: a\r\nTo: b");
  EXPECT_EQ(AppendKeyToHeader("From: a\r\nTo: b", "X-Bottom", "2"),
            "From: a\r\nTo: b\r\nX-Bottom: 2");
}

// An empty block stands for a message that starts with its empty line;
// the added field must become its first line, not follow an empty one.
TEST(AddFieldTest, EmptyBlockRebuildsAMessage) {
  const std::string msg = "\r\n\r\nbody";
  auto [block, end] = GetHeaderBytesAndEndPtr(msg);
  EXPECT_EQ(AppendKeyToHeader(block, "X-A", "1") + msg.substr(end),
            "X-A: 1\r\n\r\nbody");
  EXPECT_EQ(AddMessageIDifNotExists(block, "id") + msg.substr(end),
            "Message-ID: <id>\r\n\r\nbody");
}

}  // namespace
}  // namespace vorn::mimemessage
