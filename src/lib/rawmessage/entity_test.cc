#include "lib/rawmessage/entity.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/test_util.h"
#include "testing/nested_mail.h"
#include "testing/stack.h"

namespace vorn::rawmessage {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::string_view kHeaderAfterMime =
    "Subject: a folded\r\n"
    "\tsubject line\r\n"
    "Content-Type: text/plain;\r\n"
    " charset=\"utf-8\"\r\n";

// A message with folded fields, a MIME-Version field in the middle and a
// body with bare LFs, trailing blanks and no final line break.
const std::string kMessage =
    std::string(
        "Received: from a.example\r\n"
        "  by b.example; Mon, 1 Jan 2024 00:00:00 +0000\r\n"
        "From: A <a@example.org>\r\n"
        "MIME-Version:  1.0 (produced by x)\r\n") +
    std::string(kHeaderAfterMime) +
    "\r\n"
    "line one  \r\n"
    "line two\n"
    "\r\n"
    "last";

TEST(EntityWriteTest, RoundTripKeepsBytesAndPutsMimeVersionFirst) {
  auto entity = Read(Src(kMessage));
  ASSERT_TRUE(entity) << entity.error().Text();
  // The original without its MIME-Version field.
  std::string want = kMessage;
  const std::string mime = "MIME-Version:  1.0 (produced by x)\r\n";
  want.erase(want.find(mime), mime.size());
  EXPECT_EQ(WriteOut(*entity), "Mime-Version: 1.0\r\n" + want);
}

TEST(EntityWriteTest, ReadFromOneByteReads) {
  auto entity = Read(std::make_shared<OneByteReader>(kMessage));
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->header().Get("subject"), "a folded subject line");
  const std::string out = WriteOut(*entity);
  EXPECT_EQ(out.substr(out.find("\r\n\r\n")),
            kMessage.substr(kMessage.find("\r\n\r\n")));
}

TEST(EntityWriteTest, MultipartLosesTransferEncoding) {
  const std::string body =
      "preamble\r\n--b1\r\n\r\npart\r\n--b1--\r\nepilogue\r\n";
  auto entity =
      Read(Src("Content-Transfer-Encoding: 7bit\r\n"
               "Content-Type: multipart/mixed; boundary=b1\r\n"
               "content-transfer-encoding: 8bit\r\n"
               "X-Keep: 1\r\n"
               "\r\n" +
               body));
  ASSERT_TRUE(entity);
  EXPECT_EQ(WriteOut(*entity),
            "Mime-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b1\r\n"
            "X-Keep: 1\r\n"
            "\r\n" +
                body);
}

// A multipart that no boundary cuts into parts is a text: written, it
// stays one, its Content-Transfer-Encoding kept.
TEST(EntityWriteTest, MultipartWithoutBoundaryIsWrittenAsAText) {
  for (std::string ct :
       {"Content-Type: Multipart/Mixed; charset=x\r\n",
        "Content-Type: multipart/mixed; boundary=\"\"\r\n",
        // A parameter cannot be added to a value that does not parse.
        "Content-Type: multipart/mixed; boundary=\"open\r\n"}) {
    SCOPED_TRACE(ct);
    const std::string fields = ct + "Content-Transfer-Encoding: base64\r\n";
    auto entity = Read(Src(fields + "\r\nx"));
    ASSERT_TRUE(entity);
    EXPECT_EQ(WriteOut(*entity), "Mime-Version: 1.0\r\n" + fields + "\r\nx");
  }
}

TEST(EntityReadTest, EmptyStreamIsAnEmptyEntity) {
  auto entity = Read(Src(""));
  ASSERT_TRUE(entity) << entity.error().Text();
  EXPECT_EQ(entity->header().Len(), 0u);
  EXPECT_EQ(ReadBody(*entity->body()), "");
  EXPECT_EQ(entity->header().ContentType().first.type, "text/plain");
}

TEST(EntityReadTest, StreamEndingInsideHeaderFails) {
  for (std::string msg :
       {"Subject: x", "Subject: x\r\n", "Subject: x\r\n folded\r\n"}) {
    auto entity = Read(Src(msg));
    ASSERT_FALSE(entity) << msg;
    EXPECT_TRUE(commerr::Is(entity.error(), commerr::ErrEOF)) << msg;
  }
}

// A header ends before its first line that is neither a field nor a
// continuation, and that line begins the body: "fields|ended|body".
TEST(EntityReadTest, ALineOfNoFieldEndsTheHeader) {
  const struct {
    std::string data;
    std::string want;
  } cases[] = {
      {"Subject: a\r\nnot a header\r\nFrom: b@c\r\n\r\nbody\r\n",
       "Subject: a\r\n|false|not a header\r\nFrom: b@c\r\n\r\nbody\r\n"},
      {"A: 1\r\n folded\r\nbroken\r\nB: 2\r\n\r\n",
       "A: 1\r\n folded\r\n|false|broken\r\nB: 2\r\n\r\n"},
      {"A: 1\r\n: empty name\r\n\r\n", "A: 1\r\n|false|: empty name\r\n\r\n"},
      {"A: 1\r\n\r\r\n\r\n", "A: 1\r\n|false|\r\r\n\r\n"},
      // A name may hold bytes past ASCII; blanks may follow it before the
      // colon.
      {"Gr\xc3\xb6\xc3\x9f"
       "e: 1\r\nB: 2\r\n\r\nx",
       "Gr\xc3\xb6\xc3\x9f"
       "e: 1\r\nB: 2\r\n|true|x"},
      {"Subject : old form\r\n\r\nx", "Subject : old form\r\n|true|x"},
      {"Meeting at 10:30\r\nsee you\r\n",
       "|false|Meeting at 10:30\r\nsee you\r\n"},
      {" leading continuation\r\n\r\n", "|false| leading continuation\r\n\r\n"},
      // The data may end in the line that ends the header.
      {"A: 1\r\nno colon", "A: 1\r\n|false|no colon"},
  };
  for (const auto& c : cases) {
    for (bool one_byte : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.data) +
                   (one_byte ? " (one byte)" : ""));
      auto entity = Read(one_byte ? std::make_shared<OneByteReader>(c.data)
                                  : Src(c.data));
      ASSERT_TRUE(entity) << entity.error().Text();
      std::string fields;
      for (auto it = entity->header().Fields(); it.Next();) fields += it.Raw();
      EXPECT_EQ(fmt::format("{}|{}|{}", fields, entity->HeaderEnded(),
                            ReadBody(*entity->body())),
                c.want);
    }
  }
}

TEST(EntityReadTest, BodyStartsAfterEmptyLine) {
  auto entity = Read(Src("A: 1\n\nbody\n"));  // bare LFs
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->header().Get("a"), "1");
  EXPECT_EQ(ReadBody(*entity->body()), "body\n");
}

TEST(EntityReadTest, NoContentTypeIsPlainTextWithoutParts) {
  auto entity = Read(Src("Subject: x\r\n\r\n--b\r\n\r\ny\r\n--b--\r\n"));
  ASSERT_TRUE(entity);
  auto [media, err] = entity->header().ContentType();
  EXPECT_FALSE(err);
  EXPECT_EQ(media.type, "text/plain");
  EXPECT_TRUE(media.params.empty());
  EXPECT_EQ(entity->MultipartReader(), nullptr);
}

// What ReadMessage, or ReadMessageToQueue, makes of a message:
// "subject|header ended|body", or the error.
std::string MessageRead(std::shared_ptr<Reader> source, bool to_queue) {
  auto msg = to_queue ? ReadMessageToQueue(std::move(source))
                      : ReadMessage(std::move(source));
  if (!msg) return msg.error().Text();
  std::string body;
  if (auto err = ReadBodyErr(*msg->body(), body)) return err.Text();
  return fmt::format("{}|{}|{}", msg->header().Get("Subject"),
                     msg->HeaderEnded(), body);
}

struct messageCase {
  std::string data;
  std::string want;  // what MessageRead answers
};

// Reads each case's data at once and one byte at a time.
void ExpectMessages(std::initializer_list<messageCase> cases,
                    bool to_queue = false) {
  for (const auto& c : cases) {
    for (bool one_byte : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.data) +
                   (one_byte ? " (one byte)" : ""));
      const std::string got = MessageRead(
          one_byte ? std::make_shared<OneByteReader>(c.data) : Src(c.data),
          to_queue);
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ReadMessageTest, HeaderFieldsAloneHaveAnEmptyBody) {
  ExpectMessages({
      {"Subject: x\r\n", "x|false|"},
      {"Subject: x\n", "x|false|"},
      {"Subject: x", "x|false|"},
      {"From: a@b.c\r\nSubject: folded\r\n line", "folded line|false|"},
      {"Subject: x\r\n\r\nbody\r\n", "x|true|body\r\n"},
      {"Subject: x\n\nbody\n", "x|true|body\n"},
      {"\r\nbody", "|true|body"},
      {"", "|true|"},
      // A last line that is no field ends the header, and is the body.
      {"Subject: x\r\nno colon", "x|false|no colon"},
      {"Subject: x\r\n\r", "x|false|\r"},
      {"Subject: x\r\nno colon\r\nFrom: y\r\n",
       "x|false|no colon\r\nFrom: y\r\n"},
  });
}

// A message whose first line is no header field has an empty header and
// all its data for a body, however the data arrives.
TEST(ReadMessageTest, FirstLineOfNoFieldMakesABodyAlone) {
  ExpectMessages({
      {"hello world\r\n", "|false|hello world\r\n"},
      {"hello world", "|false|hello world"},
      {"hi\r\nSubject: x\r\n\r\nbody", "|false|hi\r\nSubject: x\r\n\r\nbody"},
      {": no name\r\n", "|false|: no name\r\n"},
      {" leading continuation", "|false| leading continuation"},
      // A field's name and colon fit in RFC 5322's longest line.
      {std::string(997, 'a') + ": x\r\n", "|false|"},
      {std::string(998, 'a') + ": x\r\n",
       "|false|" + std::string(998, 'a') + ": x\r\n"},
  });
}

// An mbox "From " line that begins a message is no field and does not end
// its header; anywhere else it is a line of no field, and so is "From"
// with blanks alone, which names no sender.
TEST(ReadMessageTest, MboxFromLineFirstKeepsTheHeader) {
  ExpectMessages({
      {"From a@b Mon Jan  1 00:00:00 2024\r\nSubject: x\r\n\r\nbody",
       "x|true|body"},
      {"From a@b\nSubject: x\n\nbody", "x|true|body"},
      {"From a@b\r\n", "|false|"},
      {"From : old form\r\nSubject: x\r\n\r\nbody", "x|true|body"},
      {"From ", "|false|From "},
      {"From \t ", "|false|From \t "},
      {"From \t \r\nSubject: x\r\n\r\nbody",
       "|false|From \t \r\nSubject: x\r\n\r\nbody"},
      {"Subject: x\r\nFrom a@b\r\n\r\nbody", "x|false|From a@b\r\n\r\nbody"},
      {"From a@b\r\n folded\r\nSubject: x\r\n\r\nbody",
       "|false| folded\r\nSubject: x\r\n\r\nbody"},
  });
}

// Behind the trace field the queue puts first, an mbox "From " line first
// is a line of no field: the header is empty and the whole message, the
// sender's fields after that line included, is the body. Any other
// message reads as ReadMessage reads it.
TEST(ReadMessageToQueueTest, MboxFromLineFirstBeginsTheBody) {
  ExpectMessages(
      {
          {"From a@b Mon Jan  1 00:00:00 2024\r\nSubject: x\r\n\r\nbody",
           "|false|From a@b Mon Jan  1 00:00:00 2024\r\nSubject: x\r\n\r\n"
           "body"},
          {"From a@b\r\n", "|false|From a@b\r\n"},
          {"From : old form\r\nSubject: x\r\n\r\nbody", "x|true|body"},
          {"Subject: x\r\nFrom a@b\r\n\r\nbody",
           "x|false|From a@b\r\n\r\nbody"},
          {"Subject: x\r\n", "x|false|"},
          {"", "|true|"},
      },
      true);
}

// The header keeps the bytes around its fields, so that the header as
// stored can be given back.
TEST(ReadMessageTest, LeadAndEndLineAsRead) {
  const struct {
    std::string data;
    std::string lead, end;
  } cases[] = {
      {"From a@b\r\nSubject: x\n\nbody", "From a@b\r\n", "\n"},
      {"Subject: x\r\n\r\nbody", "", "\r\n"},
      {"Subject: x\r\n", "", ""},
      {"Subject: x\r\nno colon\r\n\r\n", "", ""},
      {"From a@b", "From a@b", ""},
      {"From ", "", ""},
      {"Subject: x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    auto msg = ReadMessage(Src(c.data));
    ASSERT_TRUE(msg) << msg.error().Text();
    EXPECT_EQ(msg->header().Lead(), c.lead);
    EXPECT_EQ(msg->HeaderEndLine(), c.end);
    // The header as stored: the line break the reader was given for a
    // last line that lacked it is not the message's.
    std::string stored = msg->header().Lead();
    for (auto it = msg->header().Fields(); it.Next();) stored += it.Raw();
    stored += msg->HeaderEndLine();
    EXPECT_TRUE(c.data.starts_with(stored)) << stored;
  }
  // Written out, such a field gets its line break back.
  auto cut = ReadMessage(Src("Subject: x"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(WriteOut(*cut), "Mime-Version: 1.0\r\nSubject: x\r\n\r\n");
  // A part's first line is no mbox line.
  auto part = Read(Src("From a@b\r\nSubject: x\r\n\r\nbody"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->header().Lead(), "");
  EXPECT_EQ(part->header().Get("Subject"), "");
}

// A field named in a national script keeps the fields after it.
TEST(ReadMessageTest, EightBitNameKeepsTheContentType) {
  auto msg =
      ReadMessage(Src("\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0: x\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "--b\r\n\r\none\r\n--b--\r\n"));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->header().Get("\xd0\xa2\xd0\xb5\xd0\xbc\xd0\xb0"), "x");
  auto parts = msg->MultipartReader();
  ASSERT_NE(parts, nullptr);
  auto first = parts->NextPart();
  ASSERT_TRUE(first);
  EXPECT_EQ(ReadBody(*first->body()), "one");
}

// A message as read, "lead|fields|header ended|end line|body", its fields
// as read; and its bytes as stored, which those pieces make up.
std::pair<std::string, std::string> Described(RawEntity& msg) {
  std::string fields;
  for (auto it = msg.header().Fields(); it.Next();) fields += it.Raw();
  std::string body;
  auto err = ReadBodyErr(*msg.body(), body);
  const std::string& lead = msg.header().Lead();
  const std::string_view end = msg.HeaderEndLine();
  return {fmt::format("{}|{}|{}|{}|{}{}", lead, fields, msg.HeaderEnded(), end,
                      body, err ? "|" + err.Text() : ""),
          lead + fields + std::string(end) + body};
}

// A message that a part carries reads as the part's content would alone,
// however the part ends: at the next delimiter, at the closing one, at the
// end of the data, or at a delimiter of the multipart around the one that
// holds it; the parts after it read on. Its header as stored and its body
// are the content.
TEST(ReadMessageTest, CarriedMessageReadsAsItsContentAlone) {
  const std::string contents[] = {
      "",
      "\r\n",
      "body alone\r\n",
      "Subject: in",
      "Subject: in\r\n",
      "Subject: in\r\n folded",
      "Subject: in\r\n\r\n",
      "Subject: in\r\n\r\nbody",
      "Subject: in\r\n\r\nbody\r\n\r\n",
      "Subject: in\r\n\r\nbody\r",
      "Subject: in\n\nbody\n",
      "Subject: in\r\nno colon",
      "Subject: in\r\nno colon\r\n\r\nbody",
      "no colon\r\nSubject: in",
      " folded first\r\nSubject: in\r\n\r\nbody",
      "From a@b Mon Jan  1 00:00:00 2024\r\nSubject: in\r\n\r\nbody\r\n",
      "From a@b\r\n",
      "From a@b",
      "From a@b\r\n folded\r\n\r\nbody",
      "From ",
      "From \t ",
      "From \r\nSubject: in\r\n\r\nbody",
      "Content-Type: multipart/mixed; boundary=in\r\n\r\n--in\r\n\r\nx\r\n"
      "--in--\r\n",
  };
  const struct {
    std::string name;
    std::string before;  // the outer part's header and content before it
    std::string after;
    std::string next;  // the body of the outer part after it, if any
  } ends[] = {
      {"next delimiter", "", "\r\n--o\r\n\r\nsecond\r\n--o--\r\n", "second"},
      {"closing delimiter", "", "\r\n--o--\r\nepilogue", ""},
      {"end of the data", "", "", ""},
      {"delimiter of the multipart around",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n",
       "\r\n--o\r\n\r\nsecond\r\n--o--", "second"},
  };
  for (const auto& end : ends) {
    for (const std::string& content : contents) {
      for (bool one_byte : {false, true}) {
        SCOPED_TRACE(end.name + ": " + ::testing::PrintToString(content) +
                     (one_byte ? " (one byte reads)" : ""));
        const std::string data =
            "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n" +
            end.before + "Content-Type: message/rfc822\r\n\r\n" + content +
            end.after;
        auto message =
            Read(one_byte ? std::make_shared<OneByteReader>(data) : Src(data));
        ASSERT_TRUE(message);
        auto outer = message->MultipartReader();
        auto first = outer->NextPart();
        ASSERT_TRUE(first) << first.error().Text();
        std::optional<RawEntity> holder = std::move(*first);
        std::shared_ptr<MultipartReader> inner;
        if (!end.before.empty()) {
          inner = holder->MultipartReader();
          ASSERT_NE(inner, nullptr);
          auto part = inner->NextPart();
          ASSERT_TRUE(part) << part.error().Text();
          holder.emplace(std::move(*part));
        }
        auto carried = ReadMessage(holder->body());
        ASSERT_TRUE(carried) << carried.error().Text();
        auto alone = ReadMessage(Src(content));
        ASSERT_TRUE(alone);
        const auto [got, stored] = Described(*carried);
        EXPECT_EQ(got, Described(*alone).first);
        EXPECT_EQ(stored, content);
        if (inner) {
          EXPECT_TRUE(commerr::Is(inner->NextPart().error(), commerr::ErrEOF));
        }
        auto second = outer->NextPart();
        if (end.next.empty()) {
          ASSERT_FALSE(second);
          EXPECT_TRUE(commerr::Is(second.error(), commerr::ErrEOF));
        } else {
          ASSERT_TRUE(second) << second.error().Text();
          EXPECT_EQ(ReadBody(*second->body()), end.next);
        }
      }
    }
  }
}

// A mixed message holding an alternative and an attachment, with a
// preamble and an epilogue; line breaks are CRLF.
const std::string kNested =
    "Content-Type: Multipart/Mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "This is the preamble.\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "plain text\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html</p>\r\n"
    "\r\n"
    "--inner--\r\n"
    "inner epilogue\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--outer--\r\n"
    "epilogue\r\n";

TEST(MultipartTest, NestedPartsAreReachable) {
  auto message = Read(Src(kNested));
  ASSERT_TRUE(message);
  auto outer = message->MultipartReader();
  ASSERT_NE(outer, nullptr);

  auto alternative = outer->NextPart();
  ASSERT_TRUE(alternative) << alternative.error().Text();
  EXPECT_EQ(alternative->header().ContentType().first.type,
            "multipart/alternative");
  auto inner = alternative->MultipartReader();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(Parts(*inner), (std::vector<std::pair<std::string, std::string>>{
                               {"text/plain", "plain text"},
                               {"text/html", "<p>html</p>\r\n"}}));

  auto attachment = outer->NextPart();
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->header().Get("Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(ReadBody(*attachment->body()), "AAEC");
  auto end = outer->NextPart();
  ASSERT_FALSE(end);
  EXPECT_TRUE(commerr::Is(end.error(), commerr::ErrEOF));
}

TEST(MultipartTest, UnreadPartsAreSkipped) {
  auto message = Read(std::make_shared<OneByteReader>(kNested));
  ASSERT_TRUE(message);
  auto outer = message->MultipartReader();
  auto first = outer->NextPart();
  ASSERT_TRUE(first);
  auto second = outer->NextPart();  // the alternative is never read
  ASSERT_TRUE(second);
  EXPECT_EQ(ReadBody(*second->body()), "AAEC");
  // The first part's body is left behind once the reader has moved on.
  EXPECT_EQ(ReadBody(*first->body()), "");
}

TEST(MultipartTest, DelimiterLines) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> parts;
  };
  const Case cases[] = {
      {"bare LF",
       "--b\n\nx\n--b\nContent-Type: text/html\n\ny\n--b--",
       {{"text/plain", "x"}, {"text/html", "y"}}},
      {"padding after delimiters",
       "--b \t\r\n\r\nx\r\n--b--  \r\n",
       {{"text/plain", "x"}}},
      {"first delimiter without preamble, empty part",
       "--b\r\n\r\n--b--",
       {{"text/plain", ""}}},
      {"longer boundary is content",
       "--b\r\n\r\n--bb\r\n--b-x\r\n--b--\r\n",
       {{"text/plain", "--bb\r\n--b-x"}}},
      {"delimiter not at line start",
       "--b\r\n\r\nx --b\r\n--b--",
       {{"text/plain", "x --b"}}},
      {"lone CRs stay",
       "--b\r\n\r\na\rb\r\r\n--b--",
       {{"text/plain", "a\rb\r"}}},
      {"blank lines before delimiter",
       "--b\r\n\r\nx\r\n\r\n\r\n--b--",
       {{"text/plain", "x\r\n\r\n"}}},
  };
  for (const Case& c : cases) {
    for (bool one_byte : {false, true}) {
      const std::string msg =
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + c.body;
      auto message =
          Read(one_byte ? std::make_shared<OneByteReader>(msg) : Src(msg));
      ASSERT_TRUE(message);
      auto reader = message->MultipartReader();
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(Parts(*reader), c.parts) << c.name << " " << one_byte;
    }
  }
}

// Every part of `body`, a multipart/mixed body with boundary "b", as
// "fields|header ended|body", the fields as read; the error that ends the
// walk last. With `one_byte`, the data comes a byte per read.
std::vector<std::string> PartTexts(const std::string& body, bool one_byte) {
  const std::string data =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + body;
  auto message =
      Read(one_byte ? std::make_shared<OneByteReader>(data) : Src(data));
  EXPECT_TRUE(message);
  std::vector<std::string> out;
  auto reader = message->MultipartReader();
  for (;;) {
    auto part = reader->NextPart();
    if (!part) {
      if (!commerr::Is(part.error(), commerr::ErrEOF)) {
        out.push_back(part.error().Text());
      }
      return out;
    }
    std::string fields;
    for (auto it = part->header().Fields(); it.Next();) fields += it.Raw();
    std::string content;
    auto err = ReadBodyErr(*part->body(), content);
    out.push_back(fmt::format("{}|{}|{}{}", fields, part->HeaderEnded(),
                              content, err ? "|" + err.Text() : ""));
  }
}

// A part may be header fields alone, with no empty line and no body: the
// delimiter that follows its fields ends it, and the parts after it read
// on.
TEST(MultipartTest, PartsOfHeaderFieldsAlone) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"fields, empty line and body in every part",
       "--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--\r\n",
       {"X: 1\r\n|true|one", "X: 2\r\n|true|two"}},
      {"an empty line before the delimiter ends the fields",
       "--b\r\nX: 1\r\n\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--\r\n",
       {"X: 1\r\n|true|", "X: 2\r\n|true|two"}},
      {"first part fields alone",
       "--b\r\nContent-Type: text/plain\r\n--b\r\nX: 2\r\n\r\ntwo\r\n"
       "--b--\r\n",
       {"Content-Type: text/plain\r\n|false|", "X: 2\r\n|true|two"}},
      {"last part fields alone before the closing delimiter",
       "--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 2\r\n folded\r\n--b--\r\n",
       {"X: 1\r\n|true|one", "X: 2\r\n folded\r\n|false|"}},
      {"a part with neither fields nor body",
       "--b\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--",
       {"|false|", "X: 2\r\n|true|two"}},
      {"fields alone with bare LFs",
       "--b\nX: 1\n--b\nX: 2\n\ntwo\n--b--",
       {"X: 1\r\n|false|", "X: 2\n|true|two"}},
      {"a first line of no field begins the content",
       "--b\r\nno colon\r\n--b--",
       {"|false|no colon"}},
      {"a line of no field ends the fields and begins the content",
       "--b\r\nX: 1\r\nno colon\r\nY: 2\r\n\r\nz\r\n--b\r\nX: 2\r\n\r\ntwo\r\n"
       "--b--",
       {"X: 1\r\n|false|no colon\r\nY: 2\r\n\r\nz", "X: 2\r\n|true|two"}},
      // A part cut short runs to the end of the data.
      {"fields cut short by the end of the data",
       "--b\r\nX: 1\r\n",
       {"X: 1\r\n|false|"}},
      {"a field cut short by the end of the data",
       "--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 2",
       {"X: 1\r\n|true|one", "X: 2\r\n|false|"}},
      {"content cut short by the end of the data",
       "--b\r\nX: 1\r\n\r\none\r\n--b\r\n\r\ntwo\r\n",
       {"X: 1\r\n|true|one", "|true|two\r\n"}},
      {"content after an empty line cut short",
       "--b\r\nX: 1\r\n\r\n",
       {"X: 1\r\n|true|"}},
      {"no delimiter at all", "a preamble alone\r\n", {}},
  };
  for (const Case& c : cases) {
    for (bool one_byte : {false, true}) {
      SCOPED_TRACE(c.name + (one_byte ? " (one byte reads)" : ""));
      EXPECT_EQ(PartTexts(c.body, one_byte), c.parts);
    }
  }
}

TEST(MultipartTest, BoundaryLongerThanTheBuffer) {
  const std::string boundary(6000, 'q');
  const std::string msg =
      "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" +
      boundary + "\r\n\r\nx\r\n--" + boundary + "--\r\n";
  auto message = Read(Src(msg));
  ASSERT_TRUE(message);
  EXPECT_EQ(
      Parts(*message->MultipartReader()),
      (std::vector<std::pair<std::string, std::string>>{{"text/plain", "x"}}));
}

// A multipart that no boundary cuts is one text of all its bytes. Media
// types compare in any letter case, also in a Content-Type that does not
// parse, which keeps the case it was written in.
TEST(MultipartTest, WithoutBoundaryIsOneText) {
  for (std::string ct :
       {"multipart/mixed", "multipart/mixed; boundary=\"\"",
        "multipart/mixed; boundary=\"unclosed",
        "Multipart/Mixed; boundary=\"unclosed", "MULTIPART/MIXED"}) {
    SCOPED_TRACE(ct);
    auto message = Read(Src("Content-Type: " + ct + "\r\n\r\n--\r\n\r\nx\r\n"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->LacksBoundary());
    EXPECT_TRUE(message->IsText());
    EXPECT_EQ(message->MultipartReader(), nullptr);
    EXPECT_EQ(ReadBody(*message->body()), "--\r\n\r\nx\r\n");
  }
  const struct {
    std::string ct;
    bool text;
  } others[] = {
      {"text/plain", true},
      {"Text/Plain; charset=\"unclosed", true},
      {"textual/plain", false},
      {"garbage", true},
      {"Image/PNG; name=\"unclosed", false},
      {"multipart/mixed; boundary=b", false},
      {"Multipart/Mixed; boundary=b", false},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.ct);
    auto message = Read(Src("Content-Type: " + other.ct + "\r\n\r\nx\r\n"));
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->LacksBoundary());
    EXPECT_EQ(message->IsText(), other.text);
  }
}

// The parts of a multipart nested in a part, and the message a part
// carries, end where the data of a level around them ends, as at the end
// of the data; the levels around go on. A carried message's parts are cut
// where they stand in the data around them, and its part's content is
// counted there whoever reads it.
TEST(MultipartTest, NestedLevelsEndWithTheLevelsAround) {
  struct Case {
    std::string name;
    std::string first;  // the outer multipart's first part
    // What the levels in that part give: parts, or the error that ends them.
    std::string inside;
  };
  const Case cases[] = {
      {"inner multipart",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
       "--i\r\n\r\nx\r\n--i--\r\n",
       "text/plain:x|end"},
      {"inner multipart never closed",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nx",
       "text/plain:x|end"},
      {"inner part header cut short",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nX-A: 1",
       "text/plain:|end"},
      // Of a part's header it is the empty line, as before the part's own
      // delimiter.
      {"inner part header whose empty line is the outer delimiter's",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nX-A: 1\r\n",
       "text/plain:|end"},
      {"inner part of header fields alone",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
       "--i\r\nX-A: 1\r\n--i\r\nContent-Type: text/html\r\n--i--",
       "text/plain:|text/html:|end"},
      {"inner part with an empty body cut short",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
       "--i\r\nX-A: 1\r\n\r\n",
       "text/plain:|end"},
      {"inner preamble cut short",
       "Content-Type: multipart/mixed; boundary=i\r\n\r\npreamble", "end"},
      {"carried message holding a multipart",
       "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n"
       "--i\r\n\r\nx\r\n--i--",
       "message in|text/plain:x|end"},
      {"carried message that is empty", "Content-Type: message/rfc822\r\n\r\n",
       "message |"},
      {"carried message cut short",
       "Content-Type: message/rfc822\r\n\r\nSubject: in", "message in|"},
      {"carried multipart never closed",
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nx",
       "message |text/plain:x|end"},
      // Its content alone would end in that line, a delimiter there; the
      // data goes on with a CR LF, which no delimiter line ends in.
      {"carried multipart whose delimiter line ends in a lone CR",
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nx\r\n"
       "--i\r\n\r\n--i\r",
       "message |text/plain:x|text/plain:--i\r|end"},
      {"carried multipart whose last part header's empty line is the outer "
       "delimiter's",
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nx\r\n"
       "--i\r\nX-A: 1\r\n",
       "message |text/plain:x|text/plain:|end"},
      {"carried multipart with a carried message",
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n"
       "Content-Type: message/rfc822\r\n\r\nSubject: deep\r\n\r\ny\r\n"
       "--i--\r\nepilogue\r\n",
       "message |message/rfc822:Subject: deep\r\n\r\ny|end"},
  };
  for (const Case& c : cases) {
    for (bool one_byte : {false, true}) {
      SCOPED_TRACE(c.name + (one_byte ? " (one byte reads)" : ""));
      const std::string msg =
          "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n" + c.first +
          "\r\n--o\r\n\r\nsecond\r\n--o--\r\n";
      auto message =
          Read(one_byte ? std::make_shared<OneByteReader>(msg) : Src(msg));
      ASSERT_TRUE(message);
      auto outer = message->MultipartReader();
      auto first = outer->NextPart();
      ASSERT_TRUE(first);
      std::optional<RawEntity> holder = std::move(*first);
      std::string inside;
      BodyTally tally(*holder);
      if (holder->header().ContentType().first.type == "message/rfc822") {
        auto carried = Read(holder->body());
        if (carried) {
          inside = "message " + carried->header().Get("Subject") + "|";
          holder.emplace(std::move(*carried));
        } else {
          inside = carried.error().Text();
        }
      }
      for (auto inner = holder->MultipartReader(); inner;) {
        auto part = inner->NextPart();
        if (!part) {
          inside += commerr::Is(part.error(), commerr::ErrEOF)
                        ? "end"
                        : part.error().Text();
          break;
        }
        std::string content;
        auto err = ReadBodyErr(*part->body(), content);
        inside += part->header().ContentType().first.type + ":" + content +
                  "|" + (err ? err.Text() : "");
        if (err) break;
      }
      EXPECT_EQ(inside, c.inside);
      // The first part's content, after its header, is counted where it
      // stands, whoever reads it.
      const std::string content = c.first.substr(c.first.find("\r\n\r\n") + 4);
      const BodySize size = tally.Total();
      EXPECT_EQ(size.bytes, content.size());
      EXPECT_EQ(size.lines, static_cast<size_t>(std::count(
                                content.begin(), content.end(), '\n')));
      auto second = outer->NextPart();
      ASSERT_TRUE(second) << second.error().Text();
      EXPECT_EQ(ReadBody(*second->body()), "second");
      EXPECT_TRUE(commerr::Is(outer->NextPart().error(), commerr::ErrEOF));
    }
  }
}

// Each level is a multipart holding the next one, directly or in a message
// a part carries; past the depth limit, which counts the multiparts of
// every level, an entity is a leaf whose body is read as it is, within
// half a connection's stack.
TEST(MultipartTest, DeepNestingEndsInALeaf) {
  const int levels = kMaxMultipartDepth + 20;
  for (const std::string& msg : {vorn::testing::NestedMultiparts(levels),
                                 vorn::testing::MultipartsInMessages(levels)}) {
    vorn::testing::RunOnStack(vorn::testing::kWalkStack, [&] {
      auto entity = Read(Src(msg));
      ASSERT_TRUE(entity);
      int depth = 0;
      std::optional<RawEntity> current = std::move(*entity);
      for (;;) {
        if (current->header().ContentType().first.type == "message/rfc822") {
          auto carried = Read(current->body());
          ASSERT_TRUE(carried) << depth << ": " << carried.error().Text();
          current.emplace(std::move(*carried));
          continue;
        }
        auto reader = current->MultipartReader();
        if (!reader) break;
        auto part = reader->NextPart();
        ASSERT_TRUE(part) << depth << ": " << part.error().Text();
        current.emplace(std::move(*part));
        ++depth;
      }
      EXPECT_EQ(depth, kMaxMultipartDepth);
      EXPECT_EQ(current->header().ContentType().first.type, "multipart/mixed");
      EXPECT_THAT(ReadBody(*current->body()), StartsWith("--b50\r\n"));
    });
  }
}

TEST(RawNewTest, TakesHeaderAndBodyUnchanged) {
  Header header;
  header.Add("Content-Type", "multipart/mixed; boundary=z");
  auto entity = RawNew(header, Src("--z\r\n\r\nq\r\n--z--"));
  EXPECT_EQ(
      Parts(*entity.MultipartReader()),
      (std::vector<std::pair<std::string, std::string>>{{"text/plain", "q"}}));
}

}  // namespace
}  // namespace vorn::rawmessage
