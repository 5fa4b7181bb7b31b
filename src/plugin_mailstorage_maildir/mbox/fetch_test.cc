// FETCH items and the FETCH iterator over a folder on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/iter_fixture.h"
#include "testing/files.h"
#include "testing/nested_mail.h"
#include "testing/stack.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

// Queries are turned into chains and never run, so the table pins down what the builder accepts.
// An unknown word after a known one inside parentheses ends up dropped, as in "(FLAGS FOO)", yet
// two bare words without parentheses are an error, and so is a macro inside parentheses, as in
// "(ALL UID)". Keywords match in either case.
TEST_F(IterFixture, ChainErrorsAndMacros) {
  // The builder takes a folder by reference, so one must be open even though no message is stored
  // in it.
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  // The bounds of a part number are tested on both sides: 4294967295 is the largest 32-bit value
  // and passes, 4294967296 is one more and fails, and so does 0. The field list needs a blank
  // before its parenthesis: "HEADER.FIELDS(FROM)" is read as one unknown section name, not as a
  // list missing its names.
  struct Case {
    const char* query;
    const char* want;  // the item names in order, or the error text
  } cases[] = {
      {"FLAGS UID", "fetch. unknown kw"},
      {"(FLAGS UID)", "FLAGS UID"},
      {"FLAGS", "FLAGS"},
      {"(FLAGS FOO)", "FLAGS"},
      {"fast", "FLAGS INTERNALDATE RFC822.SIZE"},
      {"ALL", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"},
      {"full", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY"},
      {"(ALL UID)", "fetch. unknown kw"},
      {"RFC822.FOO", "fetch. unknown kw"},
      {"FOO", "fetch. unknown kw"},
      {"", "fetch. unknown kw"},
      {"ENVELOPE[1]", "fetch. unexpected param"},
      {"BODY[HEADER.FIELDS]", "fetch. no headers"},
      {"BODY[TEXT (X)]", "fetch. unexpected headers"},
      {"BODY[FOO]", "fetch. unknown body param"},
      {"BODY[HEADER.FIELDS(FROM)]", "fetch. unknown body param"},
      {"BODY[MIME]", "fetch. mime only for part"},
      {"BODY[1.MIME]", "BODY"},
      // Items that break the grammar: a section or partial left open, a
      // partial without both numbers, part numbers outside nz-number.
      {"BODY[TEXT", "fetch. unknown body param"},
      {"(FLAGS BODY.PEEK[HEADER.FIELDS (TO)", "fetch. unknown body param"},
      {"BODY.PEEK[TEXT]<0.", "fetch. unknown body param"},
      {"BODY.PEEK[]<-1.5>", "fetch. unknown body param"},
      {"BODY.PEEK[]<5>", "fetch. unknown body param"},
      {"BODY.PEEK[99999999999999999999]", "fetch. unknown body param"},
      {"BODY[4294967296.TEXT]", "fetch. unknown body param"},
      {"BODY[1.0]", "fetch. unknown body param"},
      {"BODY[4294967295.1]", "BODY"},
      {"ENVELOPE<0.5>", "fetch. unexpected param"},
      {"(UID RFC822.SIZE BODYSTRUCTURE.PEEK)", "UID RFC822.SIZE BODYSTRUCTURE"},
  };
  for (const auto& c : cases) {
    auto chain = fetchGenChainConstruct(ctx(), c.query, *f);
    std::string got;
    if (!chain) {
      // Errors gather trace wrapping on their way up, so the bare error is taken out before its
      // text is compared.
      got = commerr::UnTrace(chain.error()).Text();
    } else {
      // Kw() gives the item's name without section or suffix, hence "BODY" for "BODY[1.MIME]" and
      // "BODYSTRUCTURE" for "BODYSTRUCTURE.PEEK". The blank goes before each name but the first,
      // so the result has none at its ends.
      for (const auto& item : *chain)
        got += (got.empty() ? "" : " ") + item->Kw();
    }
    // No row wants an empty string, so a builder that returned an empty chain instead of an error
    // would fail here too.
    EXPECT_EQ(got, c.want) << c.query;
  }
}

// NeedSetSeen() is what GetFetchIter ORs over the chain to decide whether the iterator marks
// messages. This test covers that answer item by item; the marking itself is checked in
// ImplicitSeenAndUidFirst.
TEST_F(IterFixture, SeenMarkingItems) {
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  struct Case {
    const char* query;
    bool seen;
  } cases[] = {
      {"BODY[]", true},
      {"BODY[TEXT]", true},
      {"RFC822", true},
      {"RFC822.TEXT", true},
      {"BODY", false},
      {"BODY.PEEK[]", false},
      {"BODY.PEEK[TEXT]", false},
      {"BODYSTRUCTURE", false},
      {"RFC822.HEADER", false},
      {"RFC822.SIZE", false},
  };
  for (const auto& c : cases) {
    auto chain = fetchGenChainConstruct(ctx(), c.query, *f);
    ASSERT_TRUE(chain) << c.query;
    // Each query names a single item, so element 0 is the one asked for.
    EXPECT_EQ((*chain)[0]->NeedSetSeen(), c.seen) << c.query;
  }
}

TEST_F(IterFixture, SectionTexts) {
  // The messages are stored as seen already. Without the letter S the first BODY[...] without PEEK
  // would set \Seen, and the iterator would append a FLAGS item that the expected texts don't
  // have.
  Put(1, kPlain, "S");
  Put(2, kMultipart, "S");
  // Header fields alone: no empty line, no body.
  Put(3, "From: a@x.test\r\nSubject: alone\r\n", "S");
  // Parts and carried messages of header fields alone, first and last.
  Put(4,
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--\r\n",
      "S");
  // The carried message has no empty line, so its 13 + 11 = 24 bytes are header to the end, and
  // its text is empty.
  Put(5, "Content-Type: message/rfc822\r\n\r\nSubject: in\r\nFrom: a@b\r\n",
      "S");
  Put(6,
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n--b\r\n"
      "X: 2\r\n--b--\r\n",
      "S");
  // Same shape as message 5 but with an empty line inside: the carried bytes split into a 15-byte
  // header, its empty line included, and a 6-byte text.
  Put(7, "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\nbody\r\n",
      "S");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  // The number in braces counts the bytes after its CR LF: two header lines of 24 bytes and the
  // empty line make 50. That empty line is returned if the header has one, so a search for a
  // missing field gives {2} in message 1 but {0} in message 3. Field names are echoed as the
  // client wrote them. "<2.5>" skips "Fr" and takes "om: A", and the answer repeats the origin
  // alone. MIME takes no range: "<0.10>" still gives all 63 bytes.
  struct Case {
    const char* set;
    const char* query;
    std::string want;
  } cases[] = {
      {"1", "BODY.PEEK[HEADER.FIELDS (from subject)]",
       "BODY[HEADER.FIELDS (from subject)] {50}\r\n"
       "From: Ann <ann@ex.com>\r\nSubject: Hello   World\r\n\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS.NOT (from subject date to)]",
       "BODY[HEADER.FIELDS.NOT (from subject date to)] {2}\r\n\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS (X-NONE)]",
       "BODY[HEADER.FIELDS (X-NONE)] {2}\r\n\r\n"},
      {"1", "BODY[TEXT]", "BODY[TEXT] {10}\r\nbody one\r\n"},
      {"1", "RFC822.TEXT", "RFC822.TEXT {10}\r\nbody one\r\n"},
      {"1", "BODY[1]", "BODY[1] {10}\r\nbody one\r\n"},
      {"1", "BODY[1.]", "BODY[1] {10}\r\nbody one\r\n"},
      {"1", "BODY[2]", "BODY[2] {0}\r\n"},
      {"1", "BODY[1.HEADER]", "BODY[1.HEADER] {2}\r\n\r\n"},
      {"1", "BODY[1.TEXT]", "BODY[1.TEXT] {0}\r\n"},
      {"1", "BODY[1.MIME]", "BODY[1.MIME] {0}\r\n"},
      {"1", "BODY[]<2.5>", "BODY[]<2> {5}\r\nom: A"},
      {"2", "BODY[1]", "BODY[1] {16}\r\nU2VjcmV0IFdvcmQ="},
      {"2", "BODY[1.MIME]<0.10>",
       "BODY[1.MIME] {63}\r\nContent-Type: text/plain\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n"},
      {"2", "BODY[2.HEADER]",
       "BODY[2.HEADER] {46}\r\nContent-Type: multipart/mixed; "
       "boundary=in\r\n\r\n"},
      {"2", "BODY[2]",
       "BODY[2] {47}\r\n--in\r\nContent-Type: "
       "text/plain\r\n\r\ninner\r\n--in--"},
      {"2", "BODY[2.1]", "BODY[2.1] {5}\r\ninner"},
      {"2", "BODY[3.1]", "BODY[3.1] {0}\r\n"},
      {"3", "BODY[HEADER]",
       "BODY[HEADER] {32}\r\nFrom: a@x.test\r\nSubject: alone\r\n"},
      {"3", "RFC822.HEADER",
       "RFC822.HEADER {32}\r\nFrom: a@x.test\r\nSubject: alone\r\n"},
      {"3", "BODY[HEADER.FIELDS (subject)]",
       "BODY[HEADER.FIELDS (subject)] {16}\r\nSubject: alone\r\n"},
      {"3", "BODY[HEADER.FIELDS (X-NONE)]",
       "BODY[HEADER.FIELDS (X-NONE)] {0}\r\n"},
      {"3", "BODY[TEXT]", "BODY[TEXT] {0}\r\n"},
      {"3", "BODY[1]", "BODY[1] {0}\r\n"},
      {"4", "BODY[1]", "BODY[1] {0}\r\n"},
      {"4", "BODY[1.MIME]",
       "BODY[1.MIME] {26}\r\nContent-Type: text/plain\r\n"},
      {"4", "BODY[2]", "BODY[2] {3}\r\ntwo"},
      {"4", "BODY[2.MIME]", "BODY[2.MIME] {8}\r\nX: 2\r\n\r\n"},
      {"5", "BODY[1]", "BODY[1] {24}\r\nSubject: in\r\nFrom: a@b\r\n"},
      {"5", "BODY[1.HEADER]",
       "BODY[1.HEADER] {24}\r\nSubject: in\r\nFrom: a@b\r\n"},
      {"5", "BODY[1.HEADER.FIELDS (subject)]",
       "BODY[1.HEADER.FIELDS (subject)] {13}\r\nSubject: in\r\n"},
      {"5", "BODY[1.HEADER.FIELDS.NOT (subject)]",
       "BODY[1.HEADER.FIELDS.NOT (subject)] {11}\r\nFrom: a@b\r\n"},
      {"5", "BODY[1.TEXT]", "BODY[1.TEXT] {0}\r\n"},
      // The line break before the delimiter is the delimiter's: the
      // carried header is its part's bytes.
      {"6", "BODY[1]", "BODY[1] {11}\r\nSubject: in"},
      {"6", "BODY[1.HEADER]", "BODY[1.HEADER] {11}\r\nSubject: in"},
      {"6", "BODY[1.TEXT]", "BODY[1.TEXT] {0}\r\n"},
      {"6", "BODY[2.MIME]", "BODY[2.MIME] {6}\r\nX: 2\r\n"},
      {"6", "BODY[2]", "BODY[2] {0}\r\n"},
      {"7", "BODY[1.HEADER]", "BODY[1.HEADER] {15}\r\nSubject: in\r\n\r\n"},
      {"7", "BODY[1.TEXT]", "BODY[1.TEXT] {6}\r\nbody\r\n"},
      // The carried message is no multipart: its body is part 1.1, and
      // its header that part's MIME header.
      {"7", "BODY[1.1]", "BODY[1.1] {6}\r\nbody\r\n"},
      {"7", "BODY[1.1.MIME]", "BODY[1.1.MIME] {15}\r\nSubject: in\r\n\r\n"},
      {"7", "BODY[1.2]", "BODY[1.2] {0}\r\n"},
  };
  for (const auto& c : cases) {
    // Comparing with a one-element list also proves that the set selected exactly one message.
    EXPECT_EQ(FetchTexts(*f, c.set, c.query, false),
              std::vector<std::string>{c.want})
        << c.query;
  }
}

TEST_F(IterFixture, WholeMessageIsTheFileByteForByte) {
  // Bare LF line ends and a header the parser would rewrite.
  const std::string odd =
      "Subject: odd\nMIME-Version: 1.0 (x)\n\nline\n\r\nend";
  Put(1, odd, "S");
  // Each delimiter owns the LF before it, here without a CR. Part 1 is therefore
  // "--i\n\nx\n--i--", 4 + 1 + 2 + 5 = 12 bytes, and part 1.1 is the single byte "x".
  Put(2,
      "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
      "Content-Type: multipart/mixed; boundary=i\n\n--i\n\nx\n--i--\n--o--\n",
      "S");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  // The message has 13 + 22 + 1 + 5 + 2 + 3 = 46 bytes. Turning its bare LF into CR LF, or
  // dropping the "(x)", would change both the count and the data.
  const std::string lit = "{" + std::to_string(odd.size()) + "}\r\n" + odd;
  EXPECT_EQ(FetchTexts(*f, "1", "BODY[]", false),
            std::vector<std::string>{"BODY[] " + lit});
  // RFC822.SIZE has to equal the literal's length, and the message ends without a line break, so
  // the next item follows "end" after one blank.
  EXPECT_EQ(FetchTexts(*f, "1", "(RFC822 RFC822.SIZE)", false),
            std::vector<std::string>{"RFC822 " + lit + " RFC822.SIZE " +
                                     std::to_string(odd.size())});
  // A part is answered as stored.
  EXPECT_EQ(FetchTexts(*f, "2", "(BODY[1] BODY[1.1])", false),
            std::vector<std::string>{
                "BODY[1] {12}\r\n--i\n\nx\n--i-- BODY[1.1] {1}\r\nx"});
}

// The sections of a message are its stored bytes cut where its header
// ends, whatever its line ends, and every size stated is that of the bytes
// a fetch of it returns.
TEST_F(IterFixture, SectionsAgreeWithTheWholeMessage) {
  // Rows differ in where the header ends. In the "cut" row the line without a colon ends it, so
  // the text is "no field", an empty line and "body": 10 + 2 + 4 = 16 bytes with 2 line breaks,
  // the two numbers in its structure. An mbox "From " line with a sender counts as header. A
  // header without any final line break takes the whole file and leaves a text of 0 bytes.
  const struct {
    std::string file;
    std::string header;  // BODY[HEADER]; BODY[TEXT] is the rest
    std::string structure;
  } cases[] = {
      {"Subject: bare\nX: y \n\nline one\nline two\n",
       "Subject: bare\nX: y \n\n",
       R"(("text" "plain" NIL NIL NIL "7bit" 18 2 NIL NIL NIL NIL))"},
      {"From a@b Mon Jan  1 00:00:00 2024\r\nSubject: mbox\r\n\r\nbody\r\n",
       "From a@b Mon Jan  1 00:00:00 2024\r\nSubject: mbox\r\n\r\n",
       R"(("text" "plain" NIL NIL NIL "7bit" 6 1 NIL NIL NIL NIL))"},
      {"Subject: cut\r\nno field\r\n\r\nbody", "Subject: cut\r\n",
       R"(("text" "plain" NIL NIL NIL "7bit" 16 2 NIL NIL NIL NIL))"},
      {"From: a@x.test\r\nSubject: no line break",
       "From: a@x.test\r\nSubject: no line break",
       R"(("text" "plain" NIL NIL NIL "7bit" 0 0 NIL NIL NIL NIL))"},
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\ntwo\n--b--\n",
       "Content-Type: multipart/mixed; boundary=b\n\n",
       R"((("text" "plain" NIL NIL NIL "7bit" 7 1 NIL NIL NIL NIL) "mixed" )"
       R"(("boundary" "b") NIL NIL NIL))"},
      // "From" and blanks name no sender: no mbox line, a body alone.
      {"From ", "",
       R"(("text" "plain" NIL NIL NIL "7bit" 5 0 NIL NIL NIL NIL))"},
      {"From \t ", "",
       R"(("text" "plain" NIL NIL NIL "7bit" 7 0 NIL NIL NIL NIL))"},
  };
  // Row order is message order: the loop below counts up from 1, and the checks after it name
  // messages 2 and 5 directly. A new row belongs at the end, or those numbers must move with it.
  auto f = PutSeenAndOpen(cases, [](const auto& c) { return c.file; });
  ASSERT_TRUE(f);
  uint64_t uid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string set = std::to_string(++uid);
    // The expected text is whatever the header leaves over, so header and text together must give
    // back the file with no byte lost or repeated at the cut.
    const std::string text = c.file.substr(c.header.size());
    auto lit = [](const std::string& data) {
      return "{" + std::to_string(data.size()) + "}\r\n" + data;
    };
    EXPECT_EQ(
        FetchTexts(*f, set, "(BODY[HEADER] BODY[TEXT] RFC822.SIZE)", false),
        std::vector<std::string>{"BODY[HEADER] " + lit(c.header) +
                                 " BODY[TEXT] " + lit(text) + " RFC822.SIZE " +
                                 std::to_string(c.file.size())});
    EXPECT_EQ(FetchTexts(*f, set, "BODYSTRUCTURE", false),
              std::vector<std::string>{"BODYSTRUCTURE " + c.structure});
  }
  // The mbox line belongs to the header bytes but fills no envelope field: the sender stays NIL,
  // and the subject is the one value present.
  EXPECT_EQ(FetchTexts(*f, "2", "ENVELOPE", false),
            std::vector<std::string>{
                "ENVELOPE (NIL \"mbox\" NIL NIL NIL NIL NIL NIL NIL NIL)"});
  // The part opens with an empty line, so its MIME header is that one LF, and its body "one\ntwo"
  // leaves the last LF to the delimiter.
  EXPECT_EQ(FetchTexts(*f, "5", "(BODY[1] BODY[1.MIME])", false),
            std::vector<std::string>{"BODY[1] {7}\r\none\ntwo BODY[1.MIME] "
                                     "{1}\r\n\n"});
}

// Every part BODYSTRUCTURE lists has the bytes it states, and the header
// and text of a carried message make up its part.
TEST_F(IterFixture, EveryListedPartHasTheBytesItStates) {
  // A start shared by several rows. It ends just after a delimiter line, so whatever a row appends
  // becomes part 2, behind a first part of 5 bytes.
  const std::string mixed =
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n\r\nfirst\r\n"
      "--o\r\n";
  // Sizes can be checked by adding up the stored bytes. The message after the mbox line has 10 +
  // 13 + 2 = 25 header bytes and 10 of text, which makes the 35 bytes and 3 lines its structure
  // states. In the row of header fields alone, the second CR LF goes to the outer delimiter,
  // leaving 16 bytes and an empty text. BODY, unlike BODYSTRUCTURE, ends each part without the
  // extension fields, so no row of NILs closes it.
  const struct {
    std::string name;
    std::string file;
    std::string items;
    std::string want;
  } cases[] = {
      {"a last part cut short",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\ncut off",
       "(BODY BODY[2])",
       R"(BODY (("text" "plain" NIL NIL NIL "7bit" 3 0)("text" "plain" NIL )"
       R"(NIL NIL "7bit" 7 0) "mixed") BODY[2] {7})"
       "\r\ncut off"},
      {"an inner multipart ended by the outer delimiter",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\n"
       "inner text\r\n--o\r\n\r\nouter\r\n--o--\r\n",
       "(BODY BODY[1.1] BODY[2])",
       R"(BODY ((("text" "plain" NIL NIL NIL "7bit" 10 0) "mixed")("text" )"
       R"("plain" NIL NIL NIL "7bit" 5 0) "mixed") BODY[1.1] {10})"
       "\r\ninner text BODY[2] {5}\r\nouter"},
      {"a carried message after an mbox From line",
       mixed + "Content-Type: message/rfc822\r\n\r\nFrom a@b\r\nSubject: in\r\n"
               "\r\ninner body\r\n--o--\r\n",
       "(BODY BODY[2.HEADER] BODY[2.TEXT] BODY[2.1] BODY[2])",
       R"(BODY (("text" "plain" NIL NIL NIL "7bit" 5 0)("message" "rfc822" )"
       R"(NIL NIL NIL "7bit" 35 (NIL "in" NIL NIL NIL NIL NIL NIL NIL NIL) )"
       R"(("text" "plain" NIL NIL NIL "7bit" 10 0) 3) "mixed") )"
       "BODY[2.HEADER] {25}\r\nFrom a@b\r\nSubject: in\r\n\r\n "
       "BODY[2.TEXT] {10}\r\ninner body BODY[2.1] {10}\r\ninner body "
       "BODY[2] {35}\r\nFrom a@b\r\nSubject: in\r\n\r\ninner body"},
      {"a carried message of header fields alone",
       mixed + "Content-Type: message/rfc822\r\n\r\nSubject: alone\r\n\r\n"
               "--o--\r\n",
       "(BODY BODY[2.HEADER] BODY[2.TEXT] BODY[2])",
       R"(BODY (("text" "plain" NIL NIL NIL "7bit" 5 0)("message" "rfc822" )"
       R"(NIL NIL NIL "7bit" 16 (NIL "alone" NIL NIL NIL NIL NIL NIL NIL NIL) )"
       R"(("text" "plain" NIL NIL NIL "7bit" 0 0) 1) "mixed") )"
       "BODY[2.HEADER] {16}\r\nSubject: alone\r\n BODY[2.TEXT] {0}\r\n "
       "BODY[2] {16}\r\nSubject: alone\r\n"},
      // The last line of the carried multipart is no delimiter where the
      // outer delimiter's CR LF follows it: its last part holds it.
      {"a carried multipart whose last delimiter line ends in a lone CR",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\n"
       "hello\r\n--i\r\n\r\n--i\r\r\n--o--\r\n",
       "(BODY BODY[1.1] BODY[1.2])",
       R"(BODY (("message" "rfc822" NIL NIL NIL "7bit" 70 (NIL NIL NIL NIL )"
       R"(NIL NIL NIL NIL NIL NIL) (("text" "plain" NIL NIL NIL "7bit" 5 0)()"
       R"("text" "plain" NIL NIL NIL "7bit" 4 0) "mixed") 7) "mixed") )"
       "BODY[1.1] {5}\r\nhello BODY[1.2] {4}\r\n--i\r"},
      {"a multipart without a boundary",
       "Content-Type: multipart/mixed\r\n\r\n--\r\nno parts\r\n",
       "(BODY BODY[1])",
       R"(BODY ("text" "plain" NIL NIL NIL "7bit" 14 2) BODY[1] {14})"
       "\r\n--\r\nno parts\r\n"},
  };
  auto f = PutSeenAndOpen(cases, [](const auto& c) { return c.file; });
  ASSERT_TRUE(f);
  uint64_t uid = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Structure and sections are asked for in one FETCH and compared as one string, so a stated
    // size that differs from the bytes returned can't pass unnoticed.
    EXPECT_EQ(FetchTexts(*f, std::to_string(++uid), c.items, false),
              std::vector<std::string>{c.want});
  }
}

// A message of any bytes is answered, and so are those after it.
TEST_F(IterFixture, NoMessageStopsAFetch) {
  // Well-formed messages stand first and last. The last one shows that the walk goes on after the
  // odd ones, among them an empty file and a multipart that breaks off inside a part's header.
  const std::string odd[] = {
      kPlain,
      "From ",
      "From \t ",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX: 1",
      "Content-Type: message/rfc822\r\n\r\nFrom ",
      "Content-Type: multipart/mixed\r\n\r\n",
      "",
      kMultipart,
  };
  auto f = PutSeenAndOpen(odd);
  ASSERT_TRUE(f);
  // Several paths name parts that some of these messages lack, such as 2.1 in the plain one. The
  // answer is then an empty text, not an error that would end the walk.
  for (const char* items :
       {"ENVELOPE", "BODYSTRUCTURE", "BODY.PEEK[HEADER]", "RFC822.HEADER",
        "BODY.PEEK[1.HEADER]", "BODY.PEEK[1.MIME]", "BODY.PEEK[2.1.TEXT]",
        "(FLAGS BODY BODY.PEEK[TEXT] BODY.PEEK[1] RFC822.TEXT)"}) {
    SCOPED_TRACE(items);
    // The count alone is compared: one answer for each stored message, whatever its text.
    EXPECT_EQ(FetchTexts(*f, "1:*", items, false).size(), std::size(odd));
  }
  // Message 2 is the bare "From " with no sender, so all 5 bytes are text, the header is empty and
  // every envelope field is NIL.
  EXPECT_EQ(FetchTexts(*f, "2", "(ENVELOPE BODY[HEADER] BODY[TEXT])", false),
            std::vector<std::string>{
                "ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
                "BODY[HEADER] {0}\r\n BODY[TEXT] {5}\r\nFrom "});
}

TEST_F(IterFixture, PartialRangesAreClippedPerMessage) {
  // 3 + 46 bytes of header line, 4 of line breaks and 7 of text make 60; the next message has 90
  // more in its header line.
  Put(1, "X: " + std::string(46, 'a') + "\r\n\r\n" + "0123456", "S");   // 60
  Put(2, "X: " + std::string(136, 'b') + "\r\n\r\n" + "0123456", "S");  // 150
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  // One chain serves both messages, and the shorter comes first on purpose. An item that clipped
  // its stored count of 100 to the 60 bytes of message 1 would then return 60 bytes for message 2
  // as well.
  auto got = FetchTexts(*f, "1:2", "BODY.PEEK[]<0.100>", false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("BODY[]<0> {60}\r\n")) << got[0];
  EXPECT_TRUE(got[1].starts_with("BODY[]<0> {100}\r\n")) << got[1];
  // An origin past the end gives the empty text under the origin asked.
  EXPECT_EQ(FetchTexts(*f, "1", "BODY.PEEK[]<200.10>", false),
            std::vector<std::string>{"BODY[]<200> {0}\r\n"});
  // The range counts from the start of the section, not of the message: the text is "0123456", so
  // origin 3 leaves "3456".
  EXPECT_EQ(FetchTexts(*f, "1", "BODY.PEEK[TEXT]<3.100>", false),
            std::vector<std::string>{"BODY[TEXT]<3> {4}\r\n3456"});
}

TEST_F(IterFixture, ImplicitSeenAndUidFirst) {
  // One unseen and one seen message, so that each query shows both outcomes. The steps build on
  // each other: the unseen state has to last until the folder is writable again.
  Put(1, kPlain, "");
  Put(2, kPlain, "S");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  EXPECT_EQ(
      FetchTexts(*f, "1:2", "(BODY.PEEK[TEXT] FLAGS)", false),
      (std::vector<std::string>{"BODY[TEXT] {10}\r\nbody one\r\n FLAGS ()",
                                "BODY[TEXT] {10}\r\nbody one\r\n "
                                "FLAGS (\\Seen)"}));
  // In a read-only folder Val() skips the flag change altogether: the text is still answered, no
  // FLAGS item is added, and the file keeps its letters.
  f->SetReadOnly(true);
  EXPECT_EQ(FetchTexts(*f, "1", "BODY[TEXT]", false),
            std::vector<std::string>{"BODY[TEXT] {10}\r\nbody one\r\n"});
  EXPECT_EQ(Letters(1), "");
  f->SetReadOnly(false);
  // Message 1 changes, so its new flags follow the text although the client asked for none.
  // Message 2 was seen before, nothing changes, and nothing is added.
  EXPECT_EQ(FetchTexts(*f, "1:2", "BODY[TEXT]", false),
            (std::vector<std::string>{
                "BODY[TEXT] {10}\r\nbody one\r\n FLAGS (\\Seen)",
                "BODY[TEXT] {10}\r\nbody one\r\n"}));
  EXPECT_EQ(Letters(1), "S");
  // A fetch by UID has to state the UID, so GetFetchIter puts the item in front when the client
  // left it out.
  EXPECT_EQ(FetchTexts(*f, "1:*", "FLAGS", true),
            (std::vector<std::string>{"UID 1 FLAGS (\\Seen)",
                                      "UID 2 FLAGS (\\Seen)"}));
  // A UID item in the query stays where the client wrote it and isn't added a second time.
  EXPECT_EQ(FetchTexts(*f, "2", "(FLAGS UID)", true),
            std::vector<std::string>{"FLAGS (\\Seen) UID 2"});
}

TEST_F(IterFixture, IndexItems) {
  // Two letters test the table from letters to names: R gives \Answered and S gives \Seen.
  Put(1, kPlain, "RS");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  auto got =
      FetchTexts(*f, "1", "(UID FLAGS RFC822.SIZE ENVELOPE BODY)", false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with(
      "UID 1 FLAGS (\\Answered \\Seen) RFC822.SIZE " +
      std::to_string(kPlain.size()) + " ENVELOPE (\"Tue, 5 Mar 2024"))
      << got[0];
  // The leading blank makes sure that BODY is found as an item of its own after the envelope.
  EXPECT_NE(got[0].find(" BODY (\"text\" \"plain\""), std::string::npos)
      << got[0];
}

// ENVELOPE texts are read ahead in pieces; each answer must still be its
// own message's, across the pieces and for a sparse set, whether the texts
// were cached yet (the first FETCH) or not.
TEST_F(IterFixture, EnvelopesReadAheadMatchTheirMessages) {
  // More than the 256 messages the iterator reads ahead at a time. Next() calls Prefetch at record
  // 0 and again at record 256, so the second piece holds the last 44. With 256 messages or fewer
  // the seam between pieces would go untested.
  const int count = 300;
  for (int n = 1; n <= count; ++n) {
    Put(n, "Subject: s" + std::to_string(n) + "\r\n\r\nx\r\n", "");
  }
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  for (int round = 0; round < 2; ++round) {
    auto got = FetchTexts(*f, "1:*", "(ENVELOPE)", false);
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
      // The quotes belong to the search: without them "s2" would also be found in the answer for
      // "s20" or "s200".
      EXPECT_NE(got[n - 1].find("\"s" + std::to_string(n) + "\""),
                std::string::npos)
          << got[n - 1];
    }
  }
  // The set is given out of order, but the answers are expected by ascending UID. The gaps make an
  // item that matched texts by position instead of by UID give a wrong subject.
  auto sparse = FetchTexts(*f, "299,2,150", "(ENVELOPE)", true);
  ASSERT_EQ(sparse.size(), 3u);
  const char* want[] = {"UID 2 ", "UID 150 ", "UID 299 "};
  const char* subject[] = {"\"s2\"", "\"s150\"", "\"s299\""};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(sparse[i].starts_with(want[i])) << sparse[i];
    EXPECT_NE(sparse[i].find(subject[i]), std::string::npos) << sparse[i];
  }
}

// The cached texts as FETCH answers them parse by the IMAP grammar.
TEST_F(IterFixture, StructureTextsPassTheGrammarChecker) {
  Put(1, kPlain, "");
  Put(2, kMultipart, "");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  const fs::path records = root_ + "/records";
  {
    // The inner block closes the stream, which writes out what it still buffers, before the
    // checker opens the file.
    std::ofstream out(records, std::ios::binary);
    for (const char* kind : {"ENVELOPE", "BODY", "BODYSTRUCTURE"}) {
      for (const std::string& text : FetchTexts(*f, "1:2", kind, false)) {
        ASSERT_TRUE(text.starts_with(std::string(kind) + " ")) << text;
        // Drops the item name and the blank after it, 5 characters for BODY, so that the record
        // holds the bare structure.
        std::string data = text.substr(std::strlen(kind) + 1);
        // A record is a line with the kind and the data's length, then the data and a line break
        // that the length doesn't count.
        out << kind << ' ' << data.size() << '\n' << data << '\n';
      }
    }
  }
  const std::string report = records.string() + ".out";
  // Both output streams go to the report file, so a failed check can print what the checker said.
  const int rc = std::system(("/usr/bin/python3 " VORN_IMAP_GRAMMAR " " +
                              records.string() + " >" + report + " 2>&1")
                                 .c_str());
  EXPECT_EQ(rc, 0) << testing::ReadFile(report);
}

// The walks over a message's structure (sections, BODYSTRUCTURE, the
// envelope) stay within half a connection's stack at any nesting; past 50
// levels a multipart or inner message is opaque.
TEST_F(IterFixture, DeepNestingWithinHalfAConnectionStack) {
  Put(1, testing::NestedMultiparts(5000), "S");
  Put(2, testing::NestedMessages(5000), "S");
  // Sections through messages carried in parts: 1 is the first message,
  // each further 1 the part in the next one.
  Put(3,
      "Content-Type: multipart/mixed; boundary=top\r\n\r\n--top\r\n" +
          testing::MultipartsInMessages(5000) + "--top--\r\n",
      "S");
  auto f = Open(dir_);
  ASSERT_TRUE(f);
  // 49 repeats after the first "1" give 50 numbers. The outermost multipart has boundary b0, so
  // the part they lead to is the one with boundary b50.
  std::string deepest = "1";  // 50 multiparts down: opaque
  for (int i = 1; i < 50; ++i) deepest += ".1";
  // Messages and multiparts both count towards the 50 levels: in message
  // 3 the message part 25 numbers down is the last one opened, and in
  // message 2 the 51st message is the last one shown.
  std::string deep_message = "1";
  // The top multipart is level 1, and each number then adds a message while each step between
  // numbers adds a multipart. The 25th message is thus level 1 + 25 + 24 = 50, and the multipart
  // it carries lies past the limit.
  for (int i = 1; i < 25; ++i) deep_message += ".1";
  std::string last_message = "1";
  for (int i = 1; i < 51; ++i) last_message += ".1";
  // Far deeper than anything opened: the path is still echoed in full, with an empty text.
  std::string deepest_message = "1";
  for (int i = 1; i < 1000; ++i) deepest_message += ".1";
  // The sizes in message 3 check each other: the part has 499420 bytes and the body of the message
  // it carries 499373. The difference of 47 is the header line with boundary=b24, 45 bytes with
  // its line break, and the empty line.
  struct Case {
    std::string set, query, prefix, inside;
  } cases[] = {
      {"1", "BODY[" + deepest + "]",
       "BODY[" + deepest + "] {338535}\r\n--b50\r\n", ""},
      {"1", "BODY[" + deepest + ".1]", "BODY[" + deepest + ".1] {0}\r\n", ""},
      {"1", "BODY[" + deepest + ".MIME]",
       "BODY[" + deepest +
           ".MIME] {47}\r\nContent-Type: multipart/mixed; "
           "boundary=b50\r\n\r\n",
       ""},
      {"1", "BODYSTRUCTURE", "BODYSTRUCTURE ((((((((((",
       R"(("multipart" "mixed" ("boundary" "b50"))"},
      {"2", "BODY[" + last_message + "]",
       "BODY[" + last_message +
           "] {158391}\r\nContent-Type: message/rfc822\r\n",
       ""},
      {"2", "BODY[" + last_message + ".1]",
       "BODY[" + last_message + ".1] {0}\r\n", ""},
      {"2", "ENVELOPE", "ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)",
       ""},
      {"2", "BODYSTRUCTURE", R"(BODYSTRUCTURE ("message" "rfc822" NIL)",
       R"(("application" "octet-stream" NIL)"},
      {"3", "BODY[" + deep_message + "]",
       "BODY[" + deep_message +
           "] {499420}\r\nContent-Type: multipart/mixed; boundary=b24\r\n",
       ""},
      // The message it carries holds an opaque multipart: its body is
      // part 1, with nothing inside.
      {"3", "BODY[" + deep_message + ".1]",
       "BODY[" + deep_message + ".1] {499373}\r\n--b24\r\n", ""},
      {"3", "BODY[" + deep_message + ".1.1]",
       "BODY[" + deep_message + ".1.1] {0}\r\n", ""},
      {"3", "BODY[" + deepest_message + "]",
       "BODY[" + deepest_message + "] {0}\r\n", ""},
  };
  // Messages are stored and the folder is opened outside, so the small stack holds the fetches and
  // not the setup. An ASSERT inside the lambda returns from the lambda alone and skips the
  // remaining rows.
  vorn::testing::RunOnStack(vorn::testing::kWalkStack, [&] {
    for (const auto& c : cases) {
      auto got = FetchTexts(*f, c.set, c.query, false);
      ASSERT_EQ(got.size(), 1u) << c.query;
      // These texts can run to hundreds of kilobytes, so the start is compared and a failure
      // prints no more than 200 bytes.
      EXPECT_TRUE(got[0].starts_with(c.prefix))
          << c.query << ": " << got[0].substr(0, 200);
      // An empty `inside` is found at position 0, so rows without one pass here and rest on the
      // prefix.
      EXPECT_NE(got[0].find(c.inside), std::string::npos) << c.query;
    }
  });
}

TEST(InternalDate, LocalZoneForm) {
  const char* saved = ::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  // After them `saved` serves just to tell a set variable from an unset one.
  std::string keep = saved ? saved : "";
  // 1709791500 is 06:05 UTC on 7 March 2024: three hours more give 09:05, three and a half less
  // give 02:35. The second zone tests the minus sign and an offset that isn't a whole number of
  // hours.
  struct Case {
    const char* tz;
    int64_t t;
    const char* want;
  } cases[] = {
      {"UTC", 0, "01-Jan-1970 00:00:00 +0000"},
      {"Europe/Moscow", 1709791500, "07-Mar-2024 09:05:00 +0300"},
      {"America/St_Johns", 1709791500, "07-Mar-2024 02:35:00 -0330"},
  };
  // The C library takes up a changed TZ through tzset, so each row sets the variable and calls it
  // before formatting.
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(internalDateText(c.t), c.want) << c.tz;
  }
  // An unset TZ is removed again rather than set to an empty string, since the two can select
  // different zones for tests that run later in this process.
  if (saved) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Another session expunges message 1 and flags message 2 after the set was
// read: message 2 is read under its new name (its flags as the set was
// read); message 1 is answered from the index where that answers every
// item, else left out (number 0).
TEST_F(IterFixture, VanishedAndRenamedFiles) {
  using Vals = std::vector<std::pair<uint64_t, std::string>>;
  // Every row begins with UID, which the index could answer for message 1. One item that finds the
  // file gone discards the texts gathered before it, so the message is left out as a whole, not
  // answered in part.
  struct Case {
    const char* items;
    bool first_served;
  } cases[] = {
      {"(UID BODY.PEEK[HEADER.FIELDS (TO)])", false},
      {"(UID BODY.PEEK[])", false},
      {"(UID BODYSTRUCTURE)", false},
      {"(UID BODY)", false},
      {"(UID ENVELOPE)", false},
      {"(UID RFC822.SIZE INTERNALDATE FLAGS)", true},
  };
  // Each row gets its own pair of directories, twin1 and live1 and so on, because the files of the
  // live one are removed and renamed.
  int folders = 0;
  for (const Case& c : cases) {
    // What the same items answer while the files are in place, from a
    // twin folder: the live one has built no texts yet, as in a session
    // that has not fetched these messages before.
    dir_ = root_ + "/twin" + std::to_string(++folders);
    for (int n : {1, 2, 3}) Put(n, kPlain, "");
    auto twin = Open(dir_);
    ASSERT_TRUE(twin);
    std::vector<std::string> want = FetchTexts(*twin, "1:*", c.items, false);
    ASSERT_EQ(want.size(), 3u) << c.items;
    dir_ = root_ + "/live" + std::to_string(folders);
    for (int n : {1, 2, 3}) Put(n, kPlain, "");
    auto f = Open(dir_);
    ASSERT_TRUE(f);
    // The order matters: the iterator reads the set first and the files change afterwards, so it
    // holds names that are out of date. It is stepped by hand here to leave room for the change in
    // between.
    auto iter = f->GetFetchIter("1:*", c.items, false);
    ASSERT_TRUE(iter) << iter.error().Text();
    fs::remove(dir_ + "/cur/" + Mid(1) + ":2,");
    // The added F changes the file's name but not its message. Where an item needs the file, the
    // iterator has to look up the new name and try again instead of taking the message for
    // expunged.
    fs::rename(dir_ + "/cur/" + Mid(2) + ":2,",
               dir_ + "/cur/" + Mid(2) + ":2,F");
    Vals got;
    while ((*iter)->Next(ctx())) {
      auto val = (*iter)->Val(ctx());
      // A vanished file is no failure of Val(): it returns number 0 with an empty text, and the
      // walk goes on to messages 2 and 3.
      ASSERT_TRUE(val) << c.items << ": " << val.error().Text();
      got.push_back(*val);
    }
    // Messages 2 and 3 must match the twin exactly. For message 2 in the FLAGS row this means the
    // flags from before the rename, without the one that F stands for.
    Vals expect = {{c.first_served ? 1 : 0, c.first_served ? want[0] : ""},
                   {2, want[1]},
                   {3, want[2]}};
    EXPECT_EQ(got, expect) << c.items;
  }
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
