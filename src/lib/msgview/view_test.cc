/*
 * Checks the view NewReaderView builds over a message held in memory: header lookup, multipart
 * walks, parts and carried messages by section number, decoded text and writing the message out
 * again. The inputs are literal message texts, and View turns each into a view. A body can be read
 * only once and a walk to a part consumes it too, so the table tests build a fresh view for each
 * query instead of sharing one. Parts are mostly recognised by their Subject or Content-Type,
 * since headers stay readable after the body is gone.
 */
#include "lib/msgview/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/msgview/entity_view.h"

namespace vorn::msgview {
namespace {

using vorntypes::ImapMessage;

// "Привет" in windows-1251, base64.
constexpr char kCp1251Base64[] = "z/Do4uXy";

// Three parts; the second is itself multipart with an HTML part in
// windows-1251 and a PDF.
const std::string kNested =
    "From: a@b.c\r\n"
    "SUBJECT: =?utf-8?q?caf=C3=A9?=\r\n"
    "Subject: second\r\n"
    "Content-Type: multipart/mixed; boundary=outer\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: TEXT/HTML; charset=windows-1251\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    std::string(kCp1251Base64) +
    "\r\n"
    "--inner\r\n"
    "Content-Type: application/pdf\r\n"
    "\r\n"
    "%PDF\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "third\r\n"
    "--outer--\r\n";

// A message that cannot be read marks the test failed and gives null, so a caller that goes on
// must check for it.
std::shared_ptr<ImapMessage> View(const std::string& text) {
  auto view = NewReaderView(
      helpers::NewBytesReaderWriter(context::Context::Background(), text));
  EXPECT_TRUE(view.has_value());
  return view ? *view : nullptr;
}

// Consumes the body: a second call on the same view gives an empty string.
std::string Body(const std::shared_ptr<ImapMessage>& msg) {
  auto body = msg->GetBody();
  EXPECT_TRUE(body.has_value());
  return body.value_or("");
}

TEST(ReaderView, HeaderLookupIgnoresCaseAndKeepsEncodedWords) {
  auto msg = View(kNested);
  auto header = msg->GetHeader();
  // Of the two subject fields Get answers the first, and the case of neither the field nor the
  // argument matters.
  EXPECT_EQ(header->Get("subject"), "=?utf-8?q?caf=C3=A9?=");
  EXPECT_EQ(header->Text("Subject").value(), "=?utf-8?q?caf=C3=A9?=");
  EXPECT_EQ(header->Get("X-Absent"), "");

  auto fields = header->FieldsByKey("SUBJECT");
  // The cursor starts before the first field, so Next has to come before Key, Value, Raw or Text.
  ASSERT_TRUE(fields->Next());
  // Key gives the normalised spelling, Subject for SUBJECT, while Raw below keeps the field as
  // written, line ending included.
  EXPECT_EQ(fields->Key(), "Subject");
  EXPECT_EQ(fields->Text().value(), "café");
  EXPECT_EQ(fields->Raw().value(), "SUBJECT: =?utf-8?q?caf=C3=A9?=\r\n");
  ASSERT_TRUE(fields->Next());
  EXPECT_EQ(fields->Value(), "second");
  EXPECT_FALSE(fields->Next());

  std::vector<std::string> keys;
  // The fields come in message order, and a repeated name is listed each time it occurs.
  for (auto all = header->GetFields(); all->Next();) keys.push_back(all->Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"From", "Subject", "Subject",
                                            "Content-Type",
                                            "Content-Transfer-Encoding"}));
}

TEST(ReaderView, ContentType) {
  // A message without a Content-Type counts as text/plain, and no charset parameter is made up for
  // it.
  auto type = View("Subject: x\r\n\r\nbody")->GetHeader()->ContentType();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->first, "text/plain");
  EXPECT_TRUE(type->second.empty());

  type = View(kNested)->GetHeader()->ContentType();
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->first, "multipart/mixed");
  EXPECT_EQ(type->second.at("boundary"), "outer");

  // A parameter without a name fails the whole call; the media type before it is not answered on
  // its own.
  EXPECT_FALSE(View("Content-Type: text/plain; =broken\r\n\r\n")
                   ->GetHeader()
                   ->ContentType()
                   .has_value());
}

TEST(ReaderView, WalksNestedMultiparts) {
  auto msg = View(kNested);
  ASSERT_TRUE(msg->IsMultipart());
  auto outer = msg->MultipartReader();
  msg.reset();  // the reader keeps what it reads from
  ASSERT_NE(outer, nullptr);

  std::vector<std::string> seen;
  for (;;) {
    auto part = outer->NextPart();
    if (!part) {
      // ErrEOF is the normal end of the walk; a different error would also leave the loop, but as
      // a failure.
      EXPECT_TRUE(commerr::Is(part.error(), commerr::ErrEOF));
      break;
    }
    auto& view = *part;
    // Parts from the reader have no source to seek, and no index data.
    EXPECT_FALSE(view->SeekBody(0, vorntypes::kSeekStart).has_value());
    EXPECT_EQ(view->GetInfo().Uid, 0u);
    if (!view->IsMultipart()) {
      // The body is read before the next part is asked for, because the parts come from one
      // forward-only stream.
      seen.push_back(Body(view));
      continue;
    }
    auto inner = view->MultipartReader();
    // Only the headers of the inner parts are looked at. The outer reader must still get past
    // their unread bodies to reach the third part.
    for (auto sub = inner->NextPart(); sub; sub = inner->NextPart()) {
      seen.push_back((*sub)->GetHeader()->Get("Content-Type"));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "first",
                      "TEXT/HTML; charset=windows-1251",
                      "application/pdf",
                      "third",
                  }));
}

TEST(ReaderView, PartBySectionNumber) {
  struct Case {
    std::vector<int64_t> section;
    std::string want;  // the part's Content-Type, or "none"
  };
  // The empty section is the message itself. For {2, 1} the first step reads past part 1 to the
  // multipart/alternative, and the second takes the first part inside it. {3, 1} has nowhere to go
  // on to, as part 3 is neither a multipart nor a message.
  const Case cases[] = {
      {{}, "multipart/mixed; boundary=outer"},
      {{0}, "none"},  // parts count from 1
      {{1}, "text/plain"},
      {{-5}, "none"},
      {{2}, "multipart/alternative; boundary=inner"},
      {{2, 1}, "TEXT/HTML; charset=windows-1251"},
      {{2, 2}, "application/pdf"},
      {{2, 3}, "none"},
      {{3, 1}, "none"},  // the third part is not multipart
      {{4}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.section));
    auto part = View(kNested)->GetPartBySectionNum(c.section);
    EXPECT_EQ(part ? part->GetHeader()->Get("Content-Type") : "none", c.want);
  }
  // In a message that is no multipart, 0 and 2 name nothing. 1 names the message itself, which
  // Find marks as whole and GetPartBySectionNum then turns down.
  for (int64_t n : {0, 1, 2}) {
    EXPECT_EQ(View("Subject: x\r\n\r\nbody")->GetPartBySectionNum({n}),
              nullptr);
  }
  // Numbers go on into the message a message/rfc822 part carries: its
  // parts, or its body as part 1 when it is no multipart.
  const std::string carried =
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
      "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n"
      "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n"
      "Content-Type: text/plain\r\n\r\nin text\r\n--i--\r\n--o\r\n"
      "Content-Type: message/rfc822\r\n\r\nSubject: flat\r\n\r\n"
      "flat body\r\n--o--\r\n";
  // The first 1 finds the message/rfc822 part; the second opens the message it carries and takes
  // part 1 of the multipart in there.
  EXPECT_EQ(View(carried)->GetPartBySectionNum({1, 1})->GetBody().value(),
            "in text");
  // The carried message is no multipart, so it serves as its own part 1. The line break before the
  // boundary belongs to the boundary and is not in the body.
  EXPECT_EQ(View(carried)->GetPartBySectionNum({2, 1})->GetBody().value(),
            "flat body");
  EXPECT_EQ(View(carried)->GetPartBySectionNum({2, 2}), nullptr);
  // With the same number GetPartBySectionNum would answer the message/rfc822 part, whose own
  // header has no Subject; this call opens it and answers the message inside.
  auto inner = View(carried)->GetMessageBySectionNum({1});
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetHeader()->Get("Subject"), "in");
  EXPECT_EQ(View(carried)->GetMessageBySectionNum({})->GetHeader()->Get(
                "Content-Type"),
            "multipart/mixed; boundary=o");
  // A carried message of header fields alone ends with its part.
  auto alone = View(
                   "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
                   "Content-Type: message/rfc822\r\n\r\nSubject: alone\r\n"
                   "\r\n--o--\r\n")
                   ->GetMessageBySectionNum({1});
  // The line break before --o-- belongs to the boundary, so the carried text is one field line
  // with no blank line to close its header.
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetHeader()->Get("Subject"), "alone");
  // The whole message, and a part found by number, can still seek the
  // reader the message was read from.
  auto whole = View(kNested)->GetPartBySectionNum({});
  ASSERT_NE(whole, nullptr);
  // The result is the size of the whole source, header included, not that of the body.
  EXPECT_EQ(whole->SeekBody(0, vorntypes::kSeekEnd).value(),
            static_cast<int64_t>(kNested.size()));
  auto part = View(kNested)->GetPartBySectionNum({3});
  // The offset counts from the start of the source message, not from the start of the part.
  EXPECT_EQ(part->SeekBody(2, vorntypes::kSeekStart).value(), 2);
  EXPECT_EQ(Body(part), "third");
}

// Numbers go on through message/rfc822 entities at every depth, the top
// one included, and into the parts of a multipart/digest, which are
// messages by default; past the nesting limit an entity is a leaf.
TEST(ReaderView, SectionsThroughCarriedMessages) {
  const std::string two_levels =
      "Content-Type: message/rfc822\r\n\r\n"
      "Subject: mid\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: leaf\r\n\r\nleaf body\r\n";
  const std::string digest =
      "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n"
      "Subject: one\r\n\r\none\r\n--d\r\nContent-Type: text/plain\r\n"
      "\r\ntwo\r\n--d--\r\n";
  std::string deep;  // 60 messages, each the body of the one around it
  for (int i = 0; i < 60; ++i) deep += "Content-Type: message/rfc822\r\n\r\n";
  deep += "Subject: leaf\r\n\r\nleaf\r\n";
  // The first 1 stands for the top message and adds no level; each later 1 opens one carried
  // message. So 51 of them end at level 50, the last one allowed, and a 52nd would have to open
  // the entity there, which is a leaf. The 60 messages make sure that the limit ends the walk and
  // not the text.
  const std::vector<int64_t> to_bound(51, 1), past_bound(52, 1);
  struct Case {
    const char* name;
    const std::string& message;
    std::vector<int64_t> section;
    std::string part;        // its Subject, else its Content-Type, or "none"
    std::string message_at;  // the same of GetMessageBySectionNum's
  };
  // With two_levels, {1} is the whole message: no part, but its carried message is mid. {1, 1} is
  // mid as a part and leaf as the message mid carries. {1, 1, 1} is leaf both times, since leaf
  // carries nothing further. The first digest part has no Content-Type field, hence the empty
  // label, yet it opens as a message.
  const Case cases[] = {
      {"top alone", two_levels, {1}, "none", "mid"},
      {"top carried", two_levels, {1, 1}, "mid", "leaf"},
      {"second carried", two_levels, {1, 1, 1}, "leaf", "leaf"},
      {"inside a text", two_levels, {1, 1, 1, 1}, "none", "none"},
      {"no part 2", two_levels, {1, 2}, "none", "none"},
      {"digest default", digest, {1, 1}, "one", "one"},
      {"digest part", digest, {1}, "", "one"},
      {"typed digest part", digest, {2}, "text/plain", "text/plain"},
      {"inside a typed part", digest, {2, 1}, "none", "none"},
      {"at the bound", deep, to_bound, "message/rfc822", "message/rfc822"},
      {"past the bound", deep, past_bound, "none", "none"},
  };
  // Looks only at the header, so it does not use up the body. A part with neither field gives an
  // empty label, which differs from none.
  auto label = [](const std::shared_ptr<ImapMessage>& part) -> std::string {
    if (!part) return "none";
    std::string subject = part->GetHeader()->Get("Subject");
    return subject.empty() ? part->GetHeader()->Get("Content-Type") : subject;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(label(View(c.message)->GetPartBySectionNum(c.section)), c.part);
    EXPECT_EQ(label(View(c.message)->GetMessageBySectionNum(c.section)),
              c.message_at);
  }
  // No boundary follows this text, so the body keeps its last line break; the digest part below
  // loses its own to the boundary.
  EXPECT_EQ(Body(View(two_levels)->GetPartBySectionNum({1, 1, 1})),
            "leaf body\r\n");
  EXPECT_EQ(Body(View(digest)->GetPartBySectionNum({1, 1})), "one");
}

TEST(ReaderView, DecodedText) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<int64_t> section;
    std::string want;  // or the error text
  };
  // Without the fields, the charset is us-ascii and the transfer encoding 7bit. A multipart with
  // no boundary cannot be split and is read as text, whole. In the row with two encodings,
  // quoted-printable is the last and turns =3D into an equals sign.
  const Case cases[] = {
      {"no content type",
       "Subject: x\r\n\r\nplain body\r\n",
       {},
       "plain body\r\n"},
      {"base64 windows-1251 html", kNested, {2, 1}, "Привет"},
      {"pdf", kNested, {2, 2}, "not a text"},
      {"multipart", kNested, {}, "not a text"},
      {"multipart without a boundary",
       "Content-Type: multipart/mixed\r\n\r\n--\r\n\r\nall of it\r\n",
       {},
       "--\r\n\r\nall of it\r\n"},
      {"image", "Content-Type: image/png\r\n\r\n\x89PNG", {}, "not a text"},
      {"the last transfer encoding decides",
       "Content-Transfer-Encoding: base64\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nx=3Dy",
       {},
       "x=y"},
      {"unknown transfer encoding",
       "Content-Transfer-Encoding: x-uue\r\n\r\nbody",
       {},
       "unhandled encoding \"x-uue\""},
      {"unknown charset",
       "Content-Type: text/plain; charset=x-none\r\n\r\nb",
       {},
       "charset \"x-none\": invalid encoding name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto part = View(c.message)->GetPartBySectionNum(c.section);
    ASSERT_NE(part, nullptr);
    auto text = part->GetDecodedText();
    // The want column holds either outcome, so a row that should fail but decodes shows up as a
    // mismatch too.
    EXPECT_EQ(text ? *text : text.error().Text(), c.want);
  }
  auto pdf = View(kNested)->GetPartBySectionNum({2, 2})->GetDecodedText();
  // The table compares only the wording; this checks that the error is ErrNotAText itself, which
  // callers can test for.
  EXPECT_TRUE(commerr::Is(pdf.error(), ErrNotAText));
}

TEST(ReaderView, BodyReadsOnce) {
  auto msg = View("Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(Body(msg), "body\r\n");
  // A spent body reads as empty, not as an error, so a caller cannot tell it from a message
  // without a body.
  EXPECT_EQ(Body(msg), "");
  EXPECT_EQ(msg->GetDecodedText().value(), "");

  // A part walk consumes the body too.
  msg = View(kNested);
  ASSERT_NE(msg->GetPartBySectionNum({3}), nullptr);
  // Reaching part 3 read past parts 1 and 2, and a new walk starts from where the stream now
  // stands, so no part 1 is found.
  EXPECT_EQ(msg->GetPartBySectionNum({1}), nullptr);
  EXPECT_EQ(Body(msg), "");
}

TEST(ReaderView, AsBytesPutsMimeVersionFirst) {
  auto msg = View(
      "Subject: s\r\nMIME-Version: 1.1\r\nContent-Type: text/plain\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nbody");
  // The message's own version field, 1.1, is dropped and 1.0 is written in front; the other fields
  // keep their order.
  EXPECT_EQ(msg->GetAsBytes(),
            "Mime-Version: 1.0\r\nSubject: s\r\nContent-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\nbody");
  // A multipart loses its transfer encoding; the body is copied as it is.
  const std::string bytes = View(kNested)->GetAsBytes();
  EXPECT_TRUE(bytes.starts_with("Mime-Version: 1.0\r\nFrom: a@b.c\r\n"));
  // The 7bit field stands only in the top header of kNested, so a search through the whole output
  // cannot hit a part's field by mistake.
  EXPECT_EQ(bytes.find("Content-Transfer-Encoding: 7bit"), std::string::npos);
  // The first blank line ends the top header; adding 4 skips its two line breaks and leaves the
  // body from the preamble on.
  EXPECT_TRUE(bytes.ends_with(kNested.substr(kNested.find("\r\n\r\n") + 4)));
}

TEST(ReaderView, OwnsNothing) {
  auto msg = View(kNested);
  EXPECT_FALSE(msg->Close());
  vorntypes::ImapMsgInfo info;
  info.Uid = 7;
  // SetInfo does nothing on this kind of view, so the Uid reads back as 0 and not 7.
  msg->SetInfo(info);
  EXPECT_EQ(msg->GetInfo().Uid, 0u);
}

// Header fields alone, as a queued message may be, are a message with an
// empty body; a line that is no header field ends the header and is the
// body's first.
TEST(ReaderView, HeaderFieldsAloneAndHeadersCutByALineOfNoField) {
  auto alone = View("Subject: alone\r\n");
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetHeader()->Get("Subject"), "alone");
  EXPECT_EQ(Body(alone), "");
  // The end line is empty because the text stops before a blank line.
  EXPECT_EQ(alone->HeaderEndLine(), "");
  auto cut = View("Subject: cut\r\nno colon\r\nFrom: a@b.c\r\n\r\nx");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->GetHeader()->Get("Subject"), "cut");
  EXPECT_EQ(cut->GetHeader()->Get("From"), "");
  // Once the header is cut, what follows is body, including the From line and the blank line that
  // would otherwise have ended the header.
  EXPECT_EQ(Body(cut), "no colon\r\nFrom: a@b.c\r\n\r\nx");
  EXPECT_EQ(cut->HeaderEndLine(), "");
}

}  // namespace
}  // namespace vorn::msgview
