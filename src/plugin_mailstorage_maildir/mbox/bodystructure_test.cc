/*
 * Compares the IMAP ENVELOPE, BODY and BODYSTRUCTURE texts of sample messages with exact strings,
 * for messages held in memory and for files on disk. In-memory messages go through TextsOf, which
 * calls envelopeFileds and toolBodyStructs; files go through msgStructsOfFile, msgEnvelopeOfFile
 * and msgTextsOfFile. Most tests also gather their texts in a vector and hand it to GrammarFaults
 * at the end, so an expected string that is itself not valid IMAP fails too. The last test runs
 * the walk on a stack of fixed size to show that nesting depth does not use it up.
 */
#include "plugin_mailstorage_maildir/mbox/bodystructure.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugin_mailstorage_maildir/mbox/envelope.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "testing/ctx.h"
#include "testing/files.h"
#include "testing/journal_capture.h"
#include "testing/nested_mail.h"
#include "testing/stack.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using testing::MultipartsInMessages;
using testing::NestedMessages;
using testing::NestedMultiparts;

// Directory of the .eml fixtures. The macro has to be defined when this source is compiled.
const fs::path kTestData = VORN_MBOX_TESTDATA;

context::Context Ctx() { return testing::CtxWith(testing::DebugValues(false)); }

// The three texts of one message, used both for results and for expectations. An empty member
// means "not checked here": GrammarFaults skips it, which lets the envelope tests pass two empty
// members and the body tests one.
struct Texts {
  std::string envelope, body, structure;
};

// Parses `message` anew for each call that needs an entity, because toolBodyStructs reads the body
// to its end and takes the header by mutable reference. Neither result can then depend on what the
// other call left behind.
Texts TextsOf(const std::string& message) {
  const auto ctx = Ctx();
  auto parse = [&] {
    auto entity =
        rawmessage::Read(std::make_shared<rawmessage::StringReader>(message));
    EXPECT_TRUE(entity.has_value());
    return std::move(*entity);
  };
  Texts out;
  // The temporary entity lives until the end of this full expression, so the header reference
  // stays valid during the call. Keeping that reference for a later statement would leave it
  // dangling.
  out.envelope = envelopeFileds(ctx, parse().header());
  // A named entity is needed here, since toolBodyStructs takes a non-const reference and a
  // temporary does not bind to one.
  auto entity = parse();
  BodyTexts structs = toolBodyStructs(ctx, entity);
  out.body = std::move(structs.body);
  out.structure = std::move(structs.structure);
  return out;
}

// Runs the IMAP grammar checker over the texts; answers its report when
// one does not parse, "" when all do.
std::string GrammarFaults(const std::vector<Texts>& all) {
  // The process id keeps test programs running at the same time apart. Calls within one process
  // reuse the name, which works because they run one after another and each removes its files
  // before it returns.
  const fs::path records =
      fs::temp_directory_path() / fmt::format("imap_texts_{}", ::getpid());
  {
    // The stream lives in a block of its own so that its destructor flushes and closes the file
    // before the checker opens it. Binary mode keeps the bytes equal to the sizes written, also
    // where text mode would translate line ends.
    std::ofstream out(records, std::ios::binary);
    // Writes one record: the kind, the size in bytes, a newline, the text, a newline. The size is
    // needed because a text with a literal holds line breaks of its own. The 39 bytes of the
    // plain_lf.eml body give "BODY 39", then the text on the next line.
    auto put = [&](std::string_view kind, const std::string& text) {
      if (!text.empty())
        out << kind << ' ' << text.size() << '\n' << text << '\n';
    };
    for (const auto& t : all) {
      put("ENVELOPE", t.envelope);
      put("BODY", t.body);
      put("BODYSTRUCTURE", t.structure);
    }
  }
  const std::string report = records.string() + ".out";
  // Standard error goes into the same report, so a Python traceback shows up in the test failure
  // as well as the checker's own findings. The call blocks until the checker ends, so the report
  // is complete when it is read.
  const int rc =
      std::system(fmt::format("/usr/bin/python3 {} {} >{} 2>&1",
                              VORN_IMAP_GRAMMAR, records.string(), report)
                      .c_str());
  // The exit status decides, not the output: whatever a successful run prints is dropped.
  std::string faults = rc == 0 ? "" : testing::ReadFile(report);
  // A failed run with an empty report would otherwise give "", which the callers take for success.
  if (rc != 0 && faults.empty()) faults = "the checker did not run";
  // Both files go only after the report has been read into `faults`.
  fs::remove(records);
  fs::remove(report);
  return faults;
}

// The fixture corpus, read from files the way the folder builds its cache.
TEST(MessageTexts, FixtureCorpus) {
  struct Case {
    const char* file;
    Texts want;
  };
  // Text parts end in bytes and lines ("4 2"), other single parts in bytes alone (the image's 8).
  // In nested_rfc822.eml the first message part has its size, 250, before the envelope and its
  // line count, 13, after the inner body: toolBodyStructs learns both after reading the inner
  // message, then inserts the size at `size_at` and appends the lines. Language pieces are cut at
  // separators without trimming, hence the blank in " fr".
  const Case cases[] = {
      {"plain_lf.eml",
       {R"((NIL "hi" ((NIL NIL "a" "b.c")) ((NIL NIL "a" "b.c")) ((NIL NIL "a" "b.c")) NIL NIL NIL NIL NIL))",
        R"(("text" "plain" NIL NIL NIL "7bit" 4 2))",
        R"(("text" "plain" NIL NIL NIL "7bit" 4 2 NIL NIL NIL NIL))"}},
      // A display name keeps its escaped quotes; an empty group its
      // markers.
      {"mixed.eml",
       {R"(("Mon, 14 Dec 2026 10:00:00 +0000" "two parts" )"
        R"((("Ann \"A\" Smith" NIL "ann" "example.com")) )"
        R"((("Ann \"A\" Smith" NIL "ann" "example.com")) )"
        R"((("Ann \"A\" Smith" NIL "ann" "example.com")) )"
        R"(((NIL NIL "bob" "example.org")("Carl" NIL "carl" "example.net")) )"
        R"(((NIL NIL "undisclosed-recipients" NIL)(NIL NIL NIL NIL)) NIL NIL )"
        R"("<m1@example.com>"))",
        R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 0))"
        R"(("text" "html" NIL NIL NIL "quoted-printable" 23 1) "mixed"))",
        R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 0 NIL NIL NIL NIL))"
        R"(("text" "html" NIL NIL NIL "quoted-printable" 23 1 NIL NIL NIL NIL) )"
        R"("mixed" ("boundary" "x") NIL NIL NIL))"}},
      {"nested_rfc822.eml",
       {R"((NIL "=?utf-8?B?0J/RgNC40LLQtdGC?=" (("Outer" NIL "outer" "example.com")) )"
        R"(((NIL NIL "list" "example.com")) ((NIL NIL "replies" "example.com")) )"
        R"(NIL NIL NIL "<parent@example.com>" NIL))",
        R"((("text" "plain" NIL NIL NIL "7bit" 12 0))"
        R"(("message" "rfc822" NIL NIL "forwarded" "7bit" 250 )"
        R"((NIL "inner" (("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"((("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"((("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"(((NIL NIL "group" NIL)(NIL NIL "one" "example.com")(NIL NIL "two" "example.com")(NIL NIL NIL NIL)) NIL NIL NIL NIL) )"
        R"((("text" "plain" NIL NIL NIL "7bit" 10 0))"
        R"(("text" "html" NIL NIL NIL "7bit" 12 0) "alternative") 13))"
        R"(("Message" "RFC822" ("x-note" "forwarded") NIL NIL "7bit" 34 )"
        R"((NIL "case and parameters" NIL NIL NIL NIL NIL NIL NIL NIL) )"
        R"(("text" "plain" NIL NIL NIL "7bit" 4 0) 2) "mixed"))",
        R"((("text" "plain" NIL NIL NIL "7bit" 12 0 NIL NIL NIL NIL))"
        R"(("message" "rfc822" NIL NIL "forwarded" "7bit" 250 )"
        R"((NIL "inner" (("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"((("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"((("=?iso-8859-1?q?J=F6rg?=" NIL "joerg" "example.de")) )"
        R"(((NIL NIL "group" NIL)(NIL NIL "one" "example.com")(NIL NIL "two" "example.com")(NIL NIL NIL NIL)) NIL NIL NIL NIL) )"
        R"((("text" "plain" NIL NIL NIL "7bit" 10 0 NIL NIL NIL NIL))"
        R"(("text" "html" NIL NIL NIL "7bit" 12 0 NIL NIL NIL NIL) "alternative" )"
        R"(("boundary" "b2") NIL NIL NIL) 13 NIL NIL NIL NIL))"
        R"(("Message" "RFC822" ("x-note" "forwarded") NIL NIL "7bit" 34 )"
        R"((NIL "case and parameters" NIL NIL NIL NIL NIL NIL NIL NIL) )"
        R"(("text" "plain" NIL NIL NIL "7bit" 4 0 NIL NIL NIL NIL) 2 NIL NIL NIL NIL) )"
        R"("mixed" ("boundary" "b1") NIL NIL NIL))"}},
      // The decoded charset holds CR LF and the file name is UTF-8: both
      // are literals.
      {"params_2231.eml",
       {R"((NIL "attachments" ((NIL NIL "a" "b.c")) ((NIL NIL "a" "b.c")) )"
        R"(((NIL NIL "a" "b.c")) NIL NIL NIL NIL NIL))",
        R"((("application" "pdf" ("name" "long name.pdf") "<part1@b.c>" NIL )"
        R"("base64" 8)("text" "plain" ("charset" {4})"
        "\r\nx\r\ny"
        R"() NIL NIL "7bit" 5 0)("image" "png" NIL NIL NIL "7bit" 8) "mixed"))",
        R"((("application" "pdf" ("name" "long name.pdf") "<part1@b.c>" NIL )"
        R"("base64" 8 NIL ("attachment" ("filename" {12})"
        "\r\n\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.pdf"
        R"()) ("en" " fr") "http://example.com/a.pdf"))"
        R"(("text" "plain" ("charset" {4})"
        "\r\nx\r\ny"
        R"() NIL NIL "7bit" 5 0 NIL ("inline" NIL) ("de" "ru" "uk" "es") NIL))"
        R"(("image" "png" NIL NIL NIL "7bit" 8 NIL ("attachment" ("size" "0")) NIL NIL) )"
        R"("mixed" ("boundary" "p") NIL NIL NIL))"}},
  };
  const auto ctx = Ctx();
  std::vector<Texts> all;
  for (const auto& c : cases) {
    // The loop shares its assertions among all cases, so the file name has to be added to a
    // failure to tell which fixture broke.
    SCOPED_TRACE(c.file);
    const std::string path = (kTestData / c.file).string();
    // The pair holds BODY first and BODYSTRUCTURE second; the comparisons below rely on that
    // order.
    auto structs = msgStructsOfFile(ctx, path);
    auto envelope = msgEnvelopeOfFile(ctx, path);
    // ASSERT rather than EXPECT, as the values are dereferenced next. A failure here leaves the
    // whole test, so later fixtures and the grammar check do not run.
    ASSERT_TRUE(structs.has_value());
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(*envelope, c.want.envelope);
    EXPECT_EQ(structs->first, c.want.body);
    EXPECT_EQ(structs->second, c.want.structure);
    // The combined reader must agree with the two separate ones on every text, so the same
    // expectations are applied again.
    auto texts = msgTextsOfFile(ctx, path);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->envelope, c.want.envelope);
    EXPECT_EQ(texts->body, c.want.body);
    EXPECT_EQ(texts->structure, c.want.structure);
    all.push_back({*envelope, structs->first, structs->second});
  }
  // One run covers all fixtures, as each call starts a Python process.
  EXPECT_EQ(GrammarFaults(all), "");
}

// All three file readers must keep the system's error number in the error they return, so that a
// caller can tell a file that is gone from one that cannot be read.
TEST(MessageTexts, MissingFileFails) {
  const auto ctx = Ctx();
  const std::string path = (kTestData / "no-such.eml").string();
  EXPECT_EQ(commerr::Errno(msgStructsOfFile(ctx, path).error()), ENOENT);
  EXPECT_EQ(commerr::Errno(msgEnvelopeOfFile(ctx, path).error()), ENOENT);
  EXPECT_EQ(commerr::Errno(msgTextsOfFile(ctx, path).error()), ENOENT);
}

// A file is read in blocks far larger than a message held in memory: parts
// and delimiters across the blocks' edges, and lines longer than a block,
// give the same texts.
TEST(MessageTexts, LargeFileGivesTheTextsOfTheSameMessageInMemory) {
  std::string message =
      "From: a@b.c\r\nSubject: big\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n";
  for (size_t part : {70000, 1, 65530, 200000}) {
    message += "--b\r\nContent-Type: text/plain\r\n\r\n";
    // A full line is 98 letters and CR LF, 100 bytes, which is the step of `n`. The part of 65530
    // gets 655 full lines and then one of 30 letters, at n = 65500; the part of 1 is a single "x"
    // line. The CR LF before the next delimiter belongs to that delimiter, not to the part.
    for (size_t n = 0; n < part; n += 100) {
      message += std::string(std::min<size_t>(98, part - n), 'x') + "\r\n";
    }
  }
  // The last part is one line of 300000 bytes without a break, which covers a line longer than a
  // block. The closing delimiter follows it directly.
  message += "--b\r\nContent-Type: application/octet-stream\r\n\r\n" +
             std::string(300000, 'y') + "\r\n--b--\r\n";
  const fs::path path =
      fs::temp_directory_path() / fmt::format("big_texts_{}.eml", ::getpid());
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before it is read back.
  std::ofstream(path, std::ios::binary) << message;
  auto texts = msgTextsOfFile(Ctx(), path.string());
  // Removed before the assertions, since a failing ASSERT_TRUE returns at once and would leave the
  // file behind.
  fs::remove(path);
  ASSERT_TRUE(texts.has_value());
  // The expectation comes from the in-memory path, so this test shows that both paths agree; the
  // exact wording is pinned by the other tests.
  const Texts want = TextsOf(message);
  EXPECT_EQ(texts->envelope, want.envelope);
  EXPECT_EQ(texts->body, want.body);
  EXPECT_EQ(texts->structure, want.structure);
}

TEST(Envelope, Members) {
  const std::string s100(100, 's');
  struct Case {
    const char* name;
    std::string header;
    std::string want;
  };
  // The ten members are date, subject, from, sender, reply-to, to, cc, bcc, in-reply-to and
  // message-id. Text of 100 plain bytes is quoted and 101 bytes make a literal, as does any 8-bit
  // text. The bad byte becomes the three-byte replacement character, so 100 + 3 gives {103}. A
  // group yields a marker with its name, its members, then an all-NIL marker: the Cc case has five
  // entries. An absent sender or reply-to repeats from, while one that is present but unreadable
  // is NIL.
  const Case cases[] = {
      {"subject of 100 bytes is quoted", "Subject: " + s100 + "\r\n",
       "(NIL \"" + s100 + "\" NIL NIL NIL NIL NIL NIL NIL NIL)"},
      {"subject of 101 bytes is a literal", "Subject: " + s100 + "x\r\n",
       "(NIL {101}\r\n" + s100 + "x NIL NIL NIL NIL NIL NIL NIL NIL)"},
      {"long subject with bad UTF-8", "Subject: " + s100 + "\xff\r\n",
       "(NIL {103}\r\n" + s100 +
           "\xef\xbf\xbd NIL NIL NIL NIL NIL NIL NIL NIL)"},
      {"8-bit subject is a literal", "Subject: caf\xc3\xa9\r\n",
       "(NIL {5}\r\ncaf\xc3\xa9 NIL NIL NIL NIL NIL NIL NIL NIL)"},
      {"quote and backslash escaped",
       "Subject: a \"b\" \\c\r\nFrom: q@x.y (Q \"x\" \\\\ y)\r\n",
       R"((NIL "a \"b\" \\c" (("Q \"x\" \\ y" NIL "q" "x.y")) )"
       R"((("Q \"x\" \\ y" NIL "q" "x.y")) (("Q \"x\" \\ y" NIL "q" "x.y")) )"
       R"(NIL NIL NIL NIL NIL))"},
      {"empty group gives its markers", "To: undisclosed-recipients:;\r\n",
       R"((NIL NIL NIL NIL NIL ((NIL NIL "undisclosed-recipients" NIL))"
       R"((NIL NIL NIL NIL)) NIL NIL NIL NIL))"},
      {"group gives its markers and members",
       "Cc: team: a@x.y, b@x.y;, c@x.y\r\n",
       R"((NIL NIL NIL NIL NIL NIL ((NIL NIL "team" NIL)(NIL NIL "a" "x.y"))"
       R"((NIL NIL "b" "x.y")(NIL NIL NIL NIL)(NIL NIL "c" "x.y")) NIL NIL )"
       R"(NIL))"},
      {"encoded words stay encoded",
       "Subject: =?utf-8?q?x?=\r\nFrom: =?utf-8?q?A?= <a@x.y>\r\n",
       R"((NIL "=?utf-8?q?x?=" (("=?utf-8?q?A?=" NIL "a" "x.y")) )"
       R"((("=?utf-8?q?A?=" NIL "a" "x.y")) (("=?utf-8?q?A?=" NIL "a" "x.y")) )"
       R"(NIL NIL NIL NIL NIL))"},
      {"8-bit display name is a literal", "From: J\xc3\xb6rg <j@x.y>\r\n",
       "(NIL NIL (({5}\r\nJ\xc3\xb6rg NIL \"j\" \"x.y\")) "
       "(({5}\r\nJ\xc3\xb6rg NIL \"j\" \"x.y\")) "
       "(({5}\r\nJ\xc3\xb6rg NIL \"j\" \"x.y\")) NIL NIL NIL NIL NIL)"},
      {"sender and reply-to of their own, all members",
       "Date: d\r\nFrom: a@x.y\r\nSender: s@x.y\r\nReply-To: r@x.y\r\n"
       "To: t@x.y\r\nBcc: b@x.y\r\nIn-Reply-To: <p@x>\r\nMessage-ID: <m@x>\r\n",
       R"(("d" NIL ((NIL NIL "a" "x.y")) ((NIL NIL "s" "x.y")) )"
       R"(((NIL NIL "r" "x.y")) ((NIL NIL "t" "x.y")) NIL ((NIL NIL "b" "x.y")) )"
       R"("<p@x>" "<m@x>"))"},
      {"unparsable sender is NIL, not the from member",
       "From: a@x.y\r\nSender: <<<\r\n",
       R"((NIL NIL ((NIL NIL "a" "x.y")) NIL ((NIL NIL "a" "x.y")) NIL NIL NIL NIL NIL))"},
  };
  std::vector<Texts> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases hold header fields alone; the blank line added here ends the header and leaves an
    // empty body.
    auto texts = TextsOf(c.header + "\r\n");
    EXPECT_EQ(texts.envelope, c.want);
    // Only the envelope is under test, so the other two stay empty and write no record.
    all.push_back({texts.envelope, "", ""});
  }
  EXPECT_EQ(GrammarFaults(all), "");
}

TEST(Envelope, AddressListKeepsWhatReads) {
  // Despite its name, `header` holds the whole entity, and it must outlive the header reference
  // taken from it below.
  auto header = rawmessage::Read(
      std::make_shared<rawmessage::StringReader>("To: a@x.y, [bad]\r\n\r\n"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(envelopeFileds(testing::CtxWith(testing::DebugValues(false)),
                           header->header()),
            R"((NIL NIL NIL NIL NIL ((NIL NIL "a" "x.y")) NIL NIL NIL NIL))");
}

TEST(BodyStructure, Parts) {
  struct Case {
    const char* name;
    std::string message;
    std::string body, structure;
  };
  // Sizes count every byte of the body and lines count its line feeds: "no boundary" with CR LF
  // gives 13 1, a lone "x" gives 1 0. The mbox From line is absent from the envelope but still
  // counted: 10 + 12 + 2 + 1 = 25 bytes, 3 lines. In the lone CR case the inner text is "hello",
  // CR LF, "--i" and CR, 5 + 2 + 4 = 11 bytes. "Image/X/Y" is cut at its second slash to give
  // subtype "X", while its parameters are NIL because the whole value does not parse.
  const Case cases[] = {
      {"empty message", "", R"(("text" "plain" NIL NIL NIL "7bit" 0 0))",
       R"(("text" "plain" NIL NIL NIL "7bit" 0 0 NIL NIL NIL NIL))"},
      {"Content-Type without a slash is text/plain",
       "Content-Type: garbage\r\n\r\nx",
       R"(("text" "plain" NIL NIL NIL "7bit" 1 0))",
       R"(("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL))"},
      {"type and subtype keep their case; an invalid type has no parameters",
       "Content-Type: Image/X/Y; a=1\r\n\r\nx",
       R"(("Image" "X" NIL NIL NIL "7bit" 1))",
       R"(("Image" "X" NIL NIL NIL "7bit" 1 NIL NIL NIL NIL))"},
      {"parameters and disposition in any case",
       "Content-Type: APPLICATION/Octet-Stream; Name=\"a \\\"b\\\"\"\r\n"
       "Content-Disposition: Attachment; FileName=x\r\n\r\nx",
       R"(("APPLICATION" "Octet-Stream" ("name" "a \"b\"") NIL NIL "7bit" 1))",
       R"(("APPLICATION" "Octet-Stream" ("name" "a \"b\"") NIL NIL "7bit" 1 )"
       R"(NIL ("attachment" ("filename" "x")) NIL NIL))"},
      {"unparsable parameters are NIL",
       "Content-Type: text/plain; =x\r\nContent-Disposition: ;;\r\n\r\nx",
       R"(("text" "plain" NIL NIL NIL "7bit" 1 0))",
       R"(("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL))"},
      {"decoded parameter with CR LF is a literal",
       "Content-Type: text/plain; name*=utf-8''a%0D%0A)%20b\r\n\r\nx",
       "(\"text\" \"plain\" (\"name\" {6}\r\na\r\n) b) NIL NIL \"7bit\" 1 0)",
       "(\"text\" \"plain\" (\"name\" {6}\r\na\r\n) b) NIL NIL \"7bit\" 1 0 "
       "NIL NIL NIL NIL)"},
      {"multipart without a boundary is one text",
       "Content-Type: multipart/mixed\r\n\r\nno boundary\r\n",
       R"(("text" "plain" NIL NIL NIL "7bit" 13 1))",
       R"(("text" "plain" NIL NIL NIL "7bit" 13 1 NIL NIL NIL NIL))"},
      {"multipart in capitals whose Content-Type does not parse is one text",
       "Content-Type: Multipart/Mixed; boundary=\"b\r\n\r\nno boundary\r\n",
       R"(("text" "plain" NIL NIL NIL "7bit" 13 1))",
       R"(("text" "plain" NIL NIL NIL "7bit" 13 1 NIL NIL NIL NIL))"},
      {"multipart without parts still has one",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\nno delimiter",
       R"((("text" "plain" NIL NIL NIL "7bit" 0 0) "mixed"))",
       R"((("text" "plain" NIL NIL NIL "7bit" 0 0 NIL NIL NIL NIL) "mixed" ("boundary" "b") NIL NIL NIL))"},
      {"a part cut short runs to the end of the data",
       "Content-Type: multipart/mixed; "
       "boundary=z\r\n\r\n--z\r\n\r\na\r\n--z\r\n"
       "\r\nb is cut",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 0)("text" "plain" NIL NIL NIL "7bit" 8 0) "mixed"))",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL)("text" "plain" NIL NIL NIL "7bit" 8 0 NIL NIL NIL NIL) "mixed" ("boundary" "z") NIL NIL NIL))"},
      {"an inner multipart ended by the outer delimiter",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\n"
       "inner\r\n--o\r\n\r\nouter\r\n--o--\r\n",
       R"(((("text" "plain" NIL NIL NIL "7bit" 5 0) "mixed")("text" "plain" NIL NIL NIL "7bit" 5 0) "mixed"))",
       R"(((("text" "plain" NIL NIL NIL "7bit" 5 0 NIL NIL NIL NIL) "mixed" ("boundary" "i") NIL NIL NIL)("text" "plain" NIL NIL NIL "7bit" 5 0 NIL NIL NIL NIL) "mixed" ("boundary" "o") NIL NIL NIL))"},
      {"inner message after an mbox From line",
       "Content-Type: message/rfc822\r\n\r\nFrom a@b\r\nSubject: s\r\n\r\nb",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 25 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0) 3))",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 25 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL) 3 NIL NIL NIL NIL))"},
      {"inner message typed with blanks and a parameter",
       "Content-Type: message/RFC822 ; x=y\r\n\r\nSubject: s\n\nb",
       R"(("message" "RFC822" ("x" "y") NIL NIL "7bit" 13 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0) 2))",
       R"(("message" "RFC822" ("x" "y") NIL NIL "7bit" 13 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL) 2 NIL NIL NIL NIL))"},
      {"inner message of header fields alone",
       "Content-Type: message/rfc822\r\n\r\nSubject: cut",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 12 (NIL "cut" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 0 0) 0))",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 12 (NIL "cut" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 0 0 NIL NIL NIL NIL) 0 NIL NIL NIL NIL))"},
      {"inner message whose header a line of no field ends",
       "Content-Type: message/rfc822\r\n\r\nSubject: cut\r\nno colon",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 22 (NIL "cut" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 8 0) 1))",
       R"(("message" "rfc822" NIL NIL NIL "7bit" 22 (NIL "cut" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 8 0 NIL NIL NIL NIL) 1 NIL NIL NIL NIL))"},
      // The carried multipart is cut where it stands in the data: the CR
      // LF of the outer delimiter follows its last line, which is no
      // delimiter there and so the end of its part.
      {"inner message whose last delimiter line ends in a lone CR",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: message/rfc822\r\n\r\n"
       "Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\n"
       "hello\r\n--i\r\r\n--o--\r\n",
       R"((("message" "rfc822" NIL NIL NIL "7bit" 63 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (("text" "plain" NIL NIL NIL "7bit" 11 1) "mixed") 5) "mixed"))",
       R"((("message" "rfc822" NIL NIL NIL "7bit" 63 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (("text" "plain" NIL NIL NIL "7bit" 11 1 NIL NIL NIL NIL) "mixed" ("boundary" "i") NIL NIL NIL) 5 NIL NIL NIL NIL) "mixed" ("boundary" "o") NIL NIL NIL))"},
      {"digest parts without a type are messages",
       "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n"
       "Subject: s\r\n\r\nb\r\n--d\r\nContent-Type: text/plain\r\n\r\n"
       "t\r\n--d--\r\n",
       R"((("message" "rfc822" NIL NIL NIL "7bit" 15 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0) 2)("text" "plain" NIL NIL NIL "7bit" 1 0) "digest"))",
       R"((("message" "rfc822" NIL NIL NIL "7bit" 15 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL) 2 NIL NIL NIL NIL)("text" "plain" NIL NIL NIL "7bit" 1 0 NIL NIL NIL NIL) "digest" ("boundary" "d") NIL NIL NIL))"},
  };
  std::vector<Texts> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto texts = TextsOf(c.message);
    EXPECT_EQ(texts.body, c.body);
    EXPECT_EQ(texts.structure, c.structure);
    // The envelope stays empty, so only the two body texts reach the checker.
    all.push_back({"", texts.body, texts.structure});
  }
  EXPECT_EQ(GrammarFaults(all), "");
}

// The counts of 50 and 5000 lie on either side of the point where describe stops opening entities.
// Below it the leaf must appear in the text; beyond it the walk must end in a single part and
// still fit the stack.
TEST(BodyStructure, DeepNestingWithinHalfAConnectionStack) {
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"50 multiparts", NestedMultiparts(50)},
      {"5000 multiparts", NestedMultiparts(5000)},
      {"50 inner messages", NestedMessages(50)},
      {"5000 inner messages", NestedMessages(5000)},
      {"5000 multiparts in inner messages", MultipartsInMessages(5000)},
  };
  std::vector<Texts> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texts texts;
    // All of TextsOf runs on the limited stack, including parsing and the destruction of the
    // entities, so recursion in any of these would show too. `texts` is declared outside and
    // captured by reference, so the result survives the switch back.
    testing::RunOnStack(testing::kWalkStack,
                        [&] { texts = TextsOf(c.message); });
    all.push_back(texts);
  }
  // 50 levels: the leaf is reached; deeper ones end in an opaque part.
  EXPECT_NE(
      all[0].body.find(R"((("text" "plain" NIL NIL NIL "7bit" 4 0) "mixed"))"),
      std::string::npos);
  // An opened multipart writes only its subtype after its parts. The quoted word "multipart" would
  // therefore mean that some level had been described as a single part.
  EXPECT_EQ(all[0].body.find("\"multipart\""), std::string::npos);
  // At the limit the entity keeps its own type and, like any single part, lists its parameters in
  // BODY. An opened multipart shows the boundary in BODYSTRUCTURE alone, so finding it here proves
  // that the walk stopped.
  EXPECT_NE(all[1].body.find("(\"multipart\" \"mixed\" (\"boundary\" \"b50\")"),
            std::string::npos);
  // The innermost message is reached and its text counted: 6 bytes, 1 line.
  EXPECT_NE(all[2].body.find(R"(("text" "plain" NIL NIL NIL "7bit" 6 1))"),
            std::string::npos);
  // A message at the limit is renamed, since the message type would oblige the text to carry an
  // envelope and an inner body. A multipart at the limit keeps its type instead, as checked above.
  EXPECT_NE(all[3].body.find(R"(("application" "octet-stream" NIL)"),
            std::string::npos);
  // Multiparts and messages share one level count, so the mixed chain stops as well; here the
  // entity that meets the limit is a message, hence the same opaque type.
  EXPECT_NE(all[4].body.find(R"(("application" "octet-stream" NIL)"),
            std::string::npos);
  // Checks that the texts cut off at the limit are still complete, with every parenthesis of the
  // waiting entities closed.
  EXPECT_EQ(GrammarFaults(all), "");
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
