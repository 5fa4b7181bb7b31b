#include "lib/mimemessage/header_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::mimemessage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = rawmessage::FieldLine::Kind;

// A block with a folded Subject, a second Subject written with a blank
// before its colon (a Subject field to the reader), a key that starts like
// "Subject", and a second Received field.
constexpr std::string_view kBlock =
    "Received: from a\r\n"
    "\tby b\r\n"
    "Subject: Hello\r\n"
    " World\r\n"
    "Subject : spaced\r\n"
    "Subjective: other\r\n"
    "received: from c";

TEST(CutHeaderBlockTest, CutsAtFirstEmptyLine) {
  const std::string msg = "A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore";
  const HeaderBlock block = CutHeaderBlock(msg);
  EXPECT_EQ(block.bytes, "A: 1\r\nB: 2");
  EXPECT_EQ(block.end, 10u);
  EXPECT_EQ(block.ended_by, Kind::kEmpty);
  // Rebuilding from the edited block and the rest gives the message back.
  EXPECT_EQ(std::string(block.bytes) + msg.substr(block.end), msg);
}

TEST(CutHeaderBlockTest, HeaderFieldsAloneAreAllBlock) {
  for (std::string_view msg : {"A: 1\r\nB: 2\r\n", "A: 1\r\n folded\r\nB: 2",
                               "Subject: cut\r\n", "A: 1\n folded\n"}) {
    const HeaderBlock block = CutHeaderBlock(msg);
    const size_t brk = msg.ends_with("\r\n") ? 2 : msg.ends_with('\n') ? 1 : 0;
    EXPECT_EQ(block.bytes, msg.substr(0, msg.size() - brk)) << msg;
    EXPECT_EQ(block.ended_by, Kind::kOpen) << msg;
    EXPECT_EQ(std::string(block.bytes) + std::string(msg.substr(block.end)),
              msg);
  }
}

TEST(CutHeaderBlockTest, NoHeaderBlock) {
  const struct {
    std::string_view msg;
    Kind ended_by;
  } cases[] = {
      {"no field\r\nA: 1\r\n", Kind::kOther},
      {"\r\n\r\nbody", Kind::kEmpty},
      {"\nbare LF only", Kind::kEmpty},
      {"", Kind::kOpen},
      {"\r\n", Kind::kEmpty},
      {" folded first\r\nA: 1\r\n", Kind::kContinuation},
      {"A B: 1\r\n", Kind::kOther},
  };
  for (const auto& c : cases) {
    const HeaderBlock block = CutHeaderBlock(c.msg);
    EXPECT_THAT(block.bytes, IsEmpty()) << c.msg;
    EXPECT_EQ(block.end, 0u) << c.msg;
    EXPECT_EQ(block.ended_by, c.ended_by) << c.msg;
  }
}

// The block ends where the message's reader ends the header: before the
// empty line or the first line that is neither a field nor a continuation,
// lines ending at LF whether a CR comes before it or not. On its way to
// the queue, whose trace field goes first, a message is cut alike, except
// that an mbox "From " line first (`lead`) is a line of no field there,
// which ends an empty block.
TEST(CutHeaderBlockTest, EndsWhereTheReaderEndsTheHeader) {
  const struct {
    std::string_view msg;
    std::string_view block;
    Kind ended_by;
    bool lead = false;
  } cases[] = {
      {"A: 1\r\nno blank line\r\n", "A: 1", Kind::kOther},
      {"Subject: a\r\nnot a header\r\nFrom: b@c\r\n\r\nbody\r\n", "Subject: a",
       Kind::kOther},
      {"A: 1\r\n folded\r\nMeeting at 10:30\r\nB: 2\r\n\r\n", "A: 1\r\n folded",
       Kind::kOther},
      {"A : old form\r\nB: 2\r\n\r\nx", "A : old form\r\nB: 2", Kind::kEmpty},
      // A field folded with a bare LF, as milters fold them, and the fields
      // after it.
      {"X-Spam-Score: 7.1\n\t(required 5.0)\r\nX-Scan: ok\r\n\r\nbody",
       "X-Spam-Score: 7.1\n\t(required 5.0)\r\nX-Scan: ok", Kind::kEmpty},
      {"A: 1\nB: 2\n\nbody", "A: 1\nB: 2", Kind::kEmpty},
      {"A: 1\r\nB: bare\nLF\r\n\r\n", "A: 1\r\nB: bare", Kind::kOther},
      {"A: 1\r\r\n\r\n", "A: 1\r", Kind::kEmpty},
      {"A: bare\rCR\r\nB: 2\r\n\r\nx", "A: bare\rCR\r\nB: 2", Kind::kEmpty},
      {"\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\nB: 2\r\n\r\n",
       "\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\nB: 2", Kind::kEmpty},
      // An mbox "From " line leads the header only as the first line, and
      // a blank after it continues no field.
      {"From a@b Mon Jan  1 00:00:00 2024\r\nA: 1\r\n\r\nx",
       "From a@b Mon Jan  1 00:00:00 2024\r\nA: 1", Kind::kEmpty, true},
      {"A: 1\r\nFrom a@b Mon Jan  1 00:00:00 2024\r\n\r\nx", "A: 1",
       Kind::kOther},
      {"From a@b\r\n folded\r\nA: 1\r\n\r\n", "From a@b", Kind::kContinuation,
       true},
      {"From : old form\r\nA: 1\r\n\r\nx", "From : old form\r\nA: 1",
       Kind::kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.msg));
    const HeaderBlock block = CutHeaderBlock(c.msg);
    EXPECT_EQ(block.bytes, c.block);
    EXPECT_EQ(block.end, c.block.size());
    EXPECT_EQ(block.ended_by, c.ended_by);
    const HeaderBlock queued = CutHeaderBlockToQueue(c.msg);
    const HeaderBlock want = c.lead ? HeaderBlock{{}, 0, Kind::kOther} : block;
    EXPECT_EQ(queued.bytes, want.bytes);
    EXPECT_EQ(queued.end, want.end);
    EXPECT_EQ(queued.ended_by, want.ended_by);
  }
}

TEST(DelKeyFromHeaderTest, DropsEveryFieldOfTheKey) {
  EXPECT_EQ(DelKeyFromHeader(kBlock, "subject"),
            "Received: from a\r\n\tby b\r\nSubjective: other\r\n"
            "received: from c");
  // Both Received fields go, with the continuation of the first one.
  EXPECT_EQ(DelKeyFromHeader(kBlock, "RECEIVED"),
            "Subject: Hello\r\n World\r\nSubject : spaced\r\n"
            "Subjective: other");
  EXPECT_EQ(DelKeyFromHeader(kBlock, "X-None"), kBlock);
  // An mbox line is no field, though it begins with "From".
  EXPECT_EQ(DelKeyFromHeader("From a@b\r\nFrom : x\r\nTo: y", "From"),
            "From a@b\r\nTo: y");
}

// One occurrence of a key, counted as the reader counts the fields,
// replaced or dropped; the others stay.
TEST(ReplaceKeyInHeaderTest, EditsOneOccurrence) {
  struct Case {
    std::string_view key;
    int index;
    std::string replaced;
    std::string dropped;
  };
  const Case cases[] = {
      // The first of two Received fields, its continuation dropped; the
      // key keeps the caller's letter case.
      {"RECEIVED", 1,
       "RECEIVED: new\r\nSubject: Hello\r\n World\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c",
       "Subject: Hello\r\n World\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c"},
      {"Received", 2,
       "Received: from a\r\n\tby b\r\nSubject: Hello\r\n World\r\n"
       "Subject : spaced\r\nSubjective: other\r\nReceived: new",
       "Received: from a\r\n\tby b\r\nSubject: Hello\r\n World\r\n"
       "Subject : spaced\r\nSubjective: other"},
      {"Subject", 1,
       "Received: from a\r\n\tby b\r\nSubject: new\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c",
       "Received: from a\r\n\tby b\r\nSubject : spaced\r\n"
       "Subjective: other\r\nreceived: from c"},
      // The second Subject is the one with a blank before its colon.
      {"Subject", 2,
       "Received: from a\r\n\tby b\r\nSubject: Hello\r\n World\r\n"
       "Subject: new\r\nSubjective: other\r\nreceived: from c",
       "Received: from a\r\n\tby b\r\nSubject: Hello\r\n World\r\n"
       "Subjective: other\r\nreceived: from c"},
      {"Subject", 3, std::string(kBlock), std::string(kBlock)},
      {"Subject", 0, std::string(kBlock), std::string(kBlock)},
      {"Subj", 1, std::string(kBlock), std::string(kBlock)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " " << c.index);
    EXPECT_EQ(ReplaceKeyInHeader(kBlock, c.key, c.index, "new"), c.replaced);
    EXPECT_EQ(DelKeyFromHeaderAt(kBlock, c.key, c.index), c.dropped);
  }
}

// A block whose lines end with a bare LF: edits keep each line's own line
// break, and a line added after the last one gets CR LF.
TEST(HeaderBlockEditTest, LinesEndingInBareLf) {
  constexpr std::string_view kLf =
      "Subject: old\n folded\r\nX-Tag: one\nReturn-Path: <a@b>\n\tmore";
  EXPECT_EQ(DelKeyFromHeader(kLf, "subject"),
            "X-Tag: one\nReturn-Path: <a@b>\n\tmore");
  EXPECT_EQ(DelKeyFromHeader(kLf, "return-path"),
            "Subject: old\n folded\r\nX-Tag: one");
  // The new field ends with the line break of the one it replaces.
  EXPECT_EQ(ReplaceKeyInHeader(kLf, "Subject", 1, "new"),
            "Subject: new\r\nX-Tag: one\nReturn-Path: <a@b>\n\tmore");
  EXPECT_EQ(ReplaceKeyInHeader(kLf, "X-Tag", 1, "two"),
            "Subject: old\n folded\r\nX-Tag: two\nReturn-Path: <a@b>\n\tmore");
  EXPECT_THAT(GetKeyFromHeader(kLf, "Subject"), ElementsAre("old folded"));
  EXPECT_THAT(GetKeyFromHeader(kLf, "Return-Path"), ElementsAre("<a@b> more"));
  EXPECT_EQ(AddMessageIDifNotExists(kLf, "id"),
            std::string(kLf) + "\r\nMessage-ID: <id>");
}

// A value's line breaks, LF alone as milters fold, CR LF or a bare CR, are
// written as CR LF, and a line after one gets a blank when it lacks one:
// every line of the value stays the field's continuation.
TEST(HeaderBlockEditTest, ValuesWithLineBreaksStayOneField) {
  const struct {
    std::string_view value;
    std::string_view field;
  } cases[] = {
      {"7.1\n\t(required 5.0)", "X: 7.1\r\n\t(required 5.0)"},
      {"[SPAM] probe\nfolded", "X: [SPAM] probe\r\n folded"},
      {"a\r\n b\rc", "X: a\r\n b\r\n c"},
      {"a\n\nb", "X: a\r\n \r\n b"},
      {"ends in a break\r\n", "X: ends in a break"},
      {"\n", "X: "},
      {"one line", "X: one line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    EXPECT_EQ(AppendKeyToHeader("A: 1", "X", c.value),
              "A: 1\r\n" + std::string(c.field));
    EXPECT_EQ(PrependHeaderByKey("A: 1", "X", c.value),
              std::string(c.field) + "\r\nA: 1");
    EXPECT_EQ(ReplaceKeyInHeader("x: old\nA: 1", "X", 1, c.value),
              std::string(c.field) + "\nA: 1");
    // The reader takes the written block as the same fields.
    const std::string msg =
        AppendKeyToHeader("A: 1", "X", c.value) + "\r\nB: 2\r\n\r\nbody";
    EXPECT_EQ(CutHeaderBlock(msg).bytes, msg.substr(0, msg.find("\r\n\r\n")));
  }
}

// The values are the reader's, unfolded, in lower case: a field folded
// before its value or within it gives what it gives written on one line.
TEST(GetKeyFromHeaderTest, UnfoldedValuesInLowerCase) {
  EXPECT_THAT(GetKeyFromHeader(kBlock, "Received"),
              ElementsAre("from a by b", "from c"));
  EXPECT_THAT(GetKeyFromHeader(kBlock, "subject"),
              ElementsAre("hello world", "spaced"));
  for (std::string_view block :
       {"Message-ID: <ABC@Host.Example>\r\nX: y",
        "Message-ID:\r\n <ABC@Host.Example>\r\nX: y",
        "message-id :\n\t<ABC@Host.Example> \r\nX: y"}) {
    EXPECT_THAT(GetKeyFromHeader(block, "Message-ID"),
                ElementsAre("<abc@host.example>"))
        << block;
  }
  // Non-ASCII letters are lowered too.
  EXPECT_THAT(GetKeyFromHeader("To: A\r\n  ÄB \t\r\nX: y", "to"),
              ElementsAre("a äb"));
  EXPECT_THAT(GetKeyFromHeader(kBlock, "X-None"), IsEmpty());
}

TEST(AddMessageIDifNotExistsTest, AddsOnlyWhenMissing) {
  EXPECT_EQ(AddMessageIDifNotExists("From: a", "id1@host"),
            "From: a\r\nMessage-ID: <id1@host>");
  for (std::string_view block :
       {"From: a\r\nMessage-ID: <x@y>", "MESSAGE-id: <x@y>\r\nFrom: a"}) {
    EXPECT_EQ(AddMessageIDifNotExists(block, "id1@host"), block);
  }
  // "Message-Id :" is a Message-ID field to the reader; "Message-IDs:"
  // and a folded line are none.
  EXPECT_EQ(AddMessageIDifNotExists("Message-Id : <x>", "id"),
            "Message-Id : <x>");
  EXPECT_EQ(
      AddMessageIDifNotExists("Message-IDs: <x>\r\n Message-ID: <y>", "id"),
      "Message-IDs: <x>\r\n Message-ID: <y>\r\nMessage-ID: <id>");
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
  const HeaderBlock block = CutHeaderBlock(msg);
  EXPECT_EQ(AppendKeyToHeader(block.bytes, "X-A", "1") + msg.substr(block.end),
            "X-A: 1\r\n\r\nbody");
  EXPECT_EQ(AddMessageIDifNotExists(block.bytes, "id") + msg.substr(block.end),
            "Message-ID: <id>\r\n\r\nbody");
}

}  // namespace
}  // namespace vorn::mimemessage
