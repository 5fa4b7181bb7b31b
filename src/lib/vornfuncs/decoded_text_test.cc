/*
 * Checks MsgDecodedTextParts on messages parsed from literal MIME text. Parse builds a Message
 * over a raw entity; its MultipartReader gives a Parts, whose NextPart wraps each part in a new
 * Message, and GetHeader gives a Header that hands out Fields. These views share ownership of the
 * entity instead of copying it. The journal is captured where the number of debug lines matters.
 */
#include "lib/vornfuncs/decoded_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/textbody.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::vornfuncs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using namespace std::string_literals;

// The message views a queue plugin gives, over the raw MIME layer: media
// type and fields from the header, text bodies decoded by their last
// Content-Transfer-Encoding (default "7bit") and "charset" (default
// "us-ascii"), "not a text" for other entities. What the decoding of text
// parts does not use is left out.
class Fields : public vorntypes::ImapMessageHeaderFields {
 public:
  explicit Fields(rawmessage::HeaderFields fields) : fields_(fields) {}
  std::string Key() override { return fields_.Key(); }
  bool Next() override { return fields_.Next(); }
  commerr::Result<std::string> Raw() override { return fields_.Raw(); }
  // Passes on only the first element of the pair, so this call always reports success.
  commerr::Result<std::string> Text() override { return fields_.Text().first; }
  std::string Value() override { return fields_.Value(); }

 private:
  rawmessage::HeaderFields fields_;
};

// Holds the entity by shared pointer, so a header stays usable after the Message that made it is
// gone.
class Header : public vorntypes::ImapMessageHeader {
 public:
  explicit Header(std::shared_ptr<rawmessage::RawEntity> entity)
      : entity_(std::move(entity)) {}
  commerr::Result<std::pair<std::string, std::map<std::string, std::string>>>
  ContentType() override {
    auto [type, err] = entity_->header().ContentType();
    if (err) return commerr::Fail(err);
    return std::pair{type.type, type.params};
  }
  std::shared_ptr<vorntypes::ImapMessageHeaderFields> FieldsByKey(
      const std::string& name) override {
    return std::make_shared<Fields>(entity_->header().FieldsByKey(name));
  }
  std::string Get(const std::string& name) override {
    return entity_->header().Get(name);
  }
  std::shared_ptr<vorntypes::ImapMessageHeaderFields> GetFields() override {
    return std::make_shared<Fields>(entity_->header().Fields());
  }
  commerr::Result<std::string> Text(const std::string& name) override {
    return entity_->header().Text(name);
  }

 private:
  std::shared_ptr<rawmessage::RawEntity> entity_;
};

class Message : public vorntypes::ImapMessage {
 public:
  explicit Message(rawmessage::RawEntity entity)
      : entity_(std::make_shared<rawmessage::RawEntity>(std::move(entity))) {}
  // Shares an entity that is already parsed. NextPart and Parse use the other constructor, which
  // takes over an entity by value.
  explicit Message(std::shared_ptr<rawmessage::RawEntity> entity)
      : entity_(std::move(entity)) {}
  const std::shared_ptr<rawmessage::RawEntity>& entity() const {
    return entity_;
  }

  std::shared_ptr<vorntypes::ImapMessageHeader> GetHeader() override {
    return std::make_shared<Header>(entity_);
  }
  // Defined after Parts, because each of the two classes creates objects of the other.
  std::shared_ptr<vorntypes::ImapMessageMultipartReader> MultipartReader()
      override;
  bool IsText() override { return entity_->IsText(); }
  commerr::Result<std::string> GetDecodedText() override {
    // The source of the debug line in the "not a text" case: a single-part message is decoded
    // without asking IsText first, so the refusal has to come from here.
    if (!IsText()) return commerr::Fail(commerr::New("not a text"));
    // The error is not looked at, so a Content-Type that does not parse is still decoded with
    // whatever parameters were found. Without a charset among them, us-ascii applies, which the
    // "text in capitals" case depends on.
    auto [type, err] = entity_->header().ContentType();
    auto encodings = entity_->header().Values("Content-Transfer-Encoding");
    auto charset = type.params.find("charset");
    auto [reader, failed] = rawmessage::TextBodyReader(
        encodings.empty() ? "7bit" : encodings.back(),
        charset == type.params.end() ? "us-ascii" : charset->second,
        entity_->body());
    if (failed) return commerr::Fail(failed);
    return rawmessage::ReadAll(*reader);
  }

  commerr::Error Close() override { return {}; }
  std::string GetAsBytes() override { return ""; }
  commerr::Result<std::string> GetBody() override { return std::string(); }
  vorntypes::ImapMsgInfo GetInfo() override { return {}; }
  std::shared_ptr<vorntypes::ImapMessage> GetPartBySectionNum(
      const std::vector<int64_t>&) override {
    return nullptr;
  }
  bool IsMultipart() override { return entity_->MultipartReader() != nullptr; }
  commerr::Result<int64_t> SeekBody(int64_t, int) override { return 0; }
  void SetInfo(const vorntypes::ImapMsgInfo&) override {}

 private:
  std::shared_ptr<rawmessage::RawEntity> entity_;
};

class Parts : public vorntypes::ImapMessageMultipartReader {
 public:
  explicit Parts(std::shared_ptr<rawmessage::MultipartReader> parts)
      : parts_(std::move(parts)) {}
  commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> NextPart() override {
    auto part = parts_->NextPart();
    // A successful result is never null here, so the loop in MsgDecodedTextParts ends only when
    // this failure is passed on.
    if (!part) return commerr::Fail(part.error());
    return std::make_shared<Message>(std::move(*part));
  }

 private:
  std::shared_ptr<rawmessage::MultipartReader> parts_;
};

std::shared_ptr<vorntypes::ImapMessageMultipartReader>
Message::MultipartReader() {
  auto parts = entity_->MultipartReader();
  // Null tells MsgDecodedTextParts to decode the entity itself as a single text.
  return parts ? std::make_shared<Parts>(std::move(parts)) : nullptr;
}

Message Parse(std::string text) {
  auto entity = rawmessage::Read(
      std::make_shared<rawmessage::StringReader>(std::move(text)));
  EXPECT_TRUE(entity) << entity.error().Text();
  return Message(std::move(*entity));
}

class DecodedTextTest : public ::testing::Test {
 protected:
  testing::Generation gen;
};

// Seven top-level parts, of which the first, second, sixth and seventh are kept. The third is an
// attachment, the fourth an image and the fifth a nested multipart, whose inner text must not show
// up. The sixth has two Content-Disposition fields and the later "inline" wins. The seventh claims
// to be multipart but names no boundary, so it counts as a text.
TEST_F(DecodedTextTest, TextAndHtmlPartsButNotAttachmentsOrOtherTypes) {
  Message msg = Parse(
      "From: a@example.org\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--b1\r\n"
      "Content-Type: text/plain; charset=windows-1251\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "z/Do4uXy\r\n"
      "--b1\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "<p>caf=C3=A9</p>\r\n"
      "--b1\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
      "\r\n"
      "attached notes\r\n"
      "--b1\r\n"
      "Content-Type: image/png\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "iVBORw0KGgo=\r\n"
      "--b1\r\n"
      "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
      "\r\n"
      "--b2\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "nested\r\n"
      "--b2--\r\n"
      "--b1\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Disposition: attachment\r\n"
      "Content-Disposition: inline\r\n"
      "\r\n"
      "last disposition counts\r\n"
      "--b1\r\n"
      "Content-Type: multipart/mixed\r\n"
      "\r\n"
      "no boundary: a text\r\n"
      "--b1--\r\n");
  // No text ends in a line break, because the CRLF before a boundary line belongs to the boundary.
  // A single-part message keeps its final one, as "hello" shows in the next test.
  EXPECT_THAT(MsgDecodedTextParts(gen.ctx, msg),
              ElementsAre("Привет", "<p>café</p>", "last disposition counts",
                          "no boundary: a text"));
}

TEST_F(DecodedTextTest, SinglePartMessages) {
  struct Case {
    std::string name, message;
    std::vector<std::string> want;
    // Expected number of journal lines: 1 where decoding fails and the text is left out, otherwise
    // 0.
    size_t debug_lines;
  };
  for (const Case& c : std::vector<Case>{
           {"plain text", "Subject: x\r\n\r\nhello\r\n", {"hello\r\n"}, 0},
           {"not a text",
            "Content-Type: application/octet-stream\r\n\r\n\x01\x02",
            {},
            1},
           {"unknown charset",
            "Content-Type: text/plain; charset=x-unknown\r\n\r\nhi",
            {},
            1},
           // A Content-Type that does not parse keeps its letter case, in
           // which media types still compare alike.
           {"multipart without a boundary, in capitals",
            "Content-Type: Multipart/Mixed; boundary=\"x\r\n\r\nhi",
            {"hi"},
            0},
           {"text in capitals",
            "Content-Type: Text/Plain; charset=\"x\r\n\r\nhi",
            {"hi"},
            0},
       }) {
    SCOPED_TRACE(c.name);
    Message msg = Parse(c.message);
    // Created anew for each case, after parsing, so the count covers only the call below.
    testing::JournalCapture journal;
    EXPECT_EQ(MsgDecodedTextParts(gen.ctx, msg), c.want);
    ASSERT_THAT(journal.lines(), SizeIs(c.debug_lines));
    if (c.debug_lines > 0) {
      EXPECT_THAT(journal.lines()[0].second,
                  HasSubstr("[DEBUG] GetDecodedText failed: "));
    }
  }
}

// A plugin's decoder may hand back bytes that are no UTF-8 text.
TEST_F(DecodedTextTest, NulAndInvalidUtf8AreRemoved) {
  // Replaces only the decoding. The message is not multipart, so MsgDecodedTextParts calls this
  // override on it directly and the parsed body is never used.
  class Undecoded : public Message {
   public:
    using Message::Message;
    // The literal is split before "c" because the letter would otherwise be read as part of the
    // hex escape. The s suffix keeps the full length, which a plain C string would cut at the
    // first NUL.
    commerr::Result<std::string> GetDecodedText() override {
      // The NUL inside "\xc3\xa9" goes first, so the character stays.
      return "a\0b\xff\xfe"
             "c\xe2\x82 \xed\xa0\x80\xe2\x82\xac\xef\xbf\xbd\xc3\0\xa9"s;
    }
  };
  Undecoded msg(Parse("Subject: x\r\n\r\nbody").entity());
  // Dropped are the bytes ff and fe, the cut-off e2 82 and the surrogate ed a0 80. The correctly
  // encoded ef bf bd stays: it decodes to the replacement character too, but with size 3, while an
  // invalid byte has size 1.
  EXPECT_THAT(MsgDecodedTextParts(gen.ctx, msg),
              ElementsAre("abc \xe2\x82\xac\xef\xbf\xbd\xc3\xa9"));
}

}  // namespace
}  // namespace vorn::vornfuncs
