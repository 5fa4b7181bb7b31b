/*
 * Tests Header through its bytes: MustRead parses text, a test reads or edits the fields, and
 * Written gives the bytes back, so values and exact output are both checked. An error is true on
 * failure, so EXPECT_FALSE on WriteTo, AddRaw or SetContentType expects success, while a Result
 * such as ContentDisposition's is true when it holds a value. The cases go from parsing and edits
 * to content types, encoded words and walks over fields.
 */
#include "lib/rawmessage/header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/rawmessage/test_util.h"

namespace vorn::rawmessage {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A failed read is recorded and gives an empty Header, so the test goes on without dereferencing
// an error.
Header MustRead(std::string text) {
  BufReader source(Src(std::move(text)));
  auto header = Header::Read(source);
  EXPECT_TRUE(header) << header.error().Text();
  return header ? *header : Header();
}

// The output includes the empty line after the fields, also for a Header that was never read from
// text.
std::string Written(const Header& header) {
  StringWriter sink;
  EXPECT_FALSE(header.WriteTo(sink));
  return sink.str();
}

TEST(CanonicalKeyTest, Forms) {
  EXPECT_EQ(CanonicalKey("mime-version"), "Mime-Version");
  EXPECT_EQ(CanonicalKey("CONTENT-TRANSFER-ENCODING"),
            "Content-Transfer-Encoding");
  // Only the first character after a hyphen is raised, so the "a" after the digit stays lower
  // case.
  EXPECT_EQ(CanonicalKey("x-1a"), "X-1a");
}

TEST(HeaderReadTest, KeepsRawBytesAndUnfoldsValues) {
  const std::string text =
      "Received: from a\r\n"
      "\tby b\r\n"
      "subject:  Hello\r\n"
      "   \r\n"
      "   World \t\r\n"
      "X-Bare:\n"
      " lf only\n"
      "Subject : second\r\n"
      "\r\n";
  Header header = MustRead(text);
  // The nine lines of text make four fields: the folds, among them one of blanks alone, belong to
  // the field above, and the last line is the empty one.
  EXPECT_EQ(header.Len(), 4u);
  EXPECT_EQ(header.Get("SUBJECT"), "Hello World");
  EXPECT_EQ(header.Get("x-bare"), "lf only");
  EXPECT_THAT(header.Values("subject"), ElementsAre("Hello World", "second"));
  // With two fields of that key, Raw gives the first, with the letter case, folds and trailing
  // blanks it was written with.
  EXPECT_EQ(header.Raw("Subject"), "subject:  Hello\r\n   \r\n   World \t\r\n");
  EXPECT_THAT(header.Map(),
              ElementsAre(Pair("Received", ElementsAre("from a by b")),
                          Pair("Subject", ElementsAre("Hello World", "second")),
                          Pair("X-Bare", ElementsAre("lf only"))));
  EXPECT_EQ(Written(header), text);
}

TEST(HeaderEditTest, NewFieldsGoToTheTop) {
  Header header = MustRead("A: 1\r\nB: 2\r\nA: 3\r\n\r\n");
  header.Add("c", "new");
  // Set replaces both A fields with one at the top: C, A, B, A before it becomes A, C, B.
  header.Set("a", "set");
  EXPECT_EQ(Written(header), "A: set\r\nC: new\r\nB: 2\r\n\r\n");
  header.Del("C");
  EXPECT_FALSE(header.Has("c"));
  EXPECT_TRUE(header.Has("b"));
  EXPECT_EQ(header.Raw("a"), "A: set\r\n");
  EXPECT_EQ(header.Raw("missing"), "");
  EXPECT_EQ(header.Get("missing"), "");

  // The copy has its own list of fields: deleting from it must not touch the original.
  Header copy = header.Copy();
  copy.Del("B");
  EXPECT_TRUE(header.Has("B"));
}

TEST(HeaderEditTest, AddedValuesCannotStartAField) {
  Header header;
  // Each CR and each LF in the value turns into one blank, so "\r\n" leaves two blanks and "\n"
  // one, and all of it stays a single field.
  header.Add("Subject", "hi\r\nBcc: victim@example.org\nX: y");
  EXPECT_EQ(header.Len(), 1u);
  EXPECT_EQ(Written(header),
            "Subject: hi  Bcc: victim@example.org X: y\r\n\r\n");
}

TEST(HeaderEditTest, LongAddedValuesAreFoldedAtBlanks) {
  Header header;
  std::string value;
  // The value comes to 199 characters: ten words of 5, twenty of 6 and 29 blanks. With "X-Long: "
  // before it, that needs at least three lines of 76.
  for (int i = 0; i < 30; ++i)
    value += (i ? " word" : "word") + std::to_string(i);
  header.Add("X-Long", value);
  const std::string out = Written(header);
  size_t start = 0;
  int lines = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 76u) << out;
    // The empty line after the field is counted too, so more than three means at least three lines
    // of field.
    ++lines;
  }
  EXPECT_GT(lines, 3);
  // Reading the folded field gives the value back.
  EXPECT_EQ(MustRead(out).Get("x-long"), value);
}

TEST(HeaderEditTest, AddRaw) {
  Header header = MustRead("A: 1\r\n\r\n");
  EXPECT_FALSE(header.AddRaw("x-raw:  kept\r\n  as is\r\n"));
  EXPECT_EQ(header.Get("X-Raw"), "kept as is");
  EXPECT_EQ(Written(header), "x-raw:  kept\r\n  as is\r\nA: 1\r\n\r\n");
  // AddRaw takes exactly one whole field with its line end. Refused here are a line without a
  // colon, a missing line end, two fields, a leading continuation and a field with the empty line
  // after it.
  for (std::string_view bad :
       {"no colon\r\n", "A: no line end", "A: 1\r\nB: 2\r\n", " A: 1\r\n",
        "A: 1\r\n\r\n"}) {
    EXPECT_TRUE(header.AddRaw(bad)) << bad;
  }
  // None of the refused texts left anything behind: only the A field read and the raw one remain.
  EXPECT_EQ(header.Len(), 2u);
}

TEST(HeaderContentTypeTest, Cases) {
  struct Case {
    std::string field;
    std::string type;
    Params params;
    bool err;
  };
  // No field and a blank field both give text/plain without an error. A value that does not parse
  // is given whole as the type, with the error beside it.
  const Case cases[] = {
      {"", "text/plain", {}, false},
      {"Content-Type: \r\n", "text/plain", {}, false},
      {"Content-Type: Multipart/Mixed; Boundary=\"a b\"\r\n",
       "multipart/mixed",
       {{"boundary", "a b"}},
       false},
      {"Content-Type: text/html; charset=\r\n",
       "text/html; charset=",
       {},
       true},
      {"Content-Type: text\r\n", "text", {}, false},
  };
  for (const Case& c : cases) {
    Header header = MustRead(c.field + "\r\n");
    auto [media, err] = header.ContentType();
    EXPECT_EQ(media.type, c.type) << c.field;
    EXPECT_EQ(media.params, c.params) << c.field;
    EXPECT_EQ(static_cast<bool>(err), c.err) << c.field;
  }
}

TEST(HeaderContentTypeTest, SetAndDisposition) {
  Header header;
  // Without the field there is no disposition to give, so the Result holds an error.
  EXPECT_FALSE(header.ContentDisposition());
  EXPECT_FALSE(header.SetContentType("Text/Plain", {{"charset", "utf-8"}}));
  EXPECT_FALSE(
      header.SetContentDisposition("attachment", {{"filename", "отчёт.pdf"}}));
  EXPECT_EQ(header.Get("Content-Type"), "text/plain; charset=utf-8");
  auto disposition = header.ContentDisposition();
  ASSERT_TRUE(disposition);
  EXPECT_EQ(disposition->type, "attachment");
  EXPECT_EQ(disposition->params.at("filename"), "отчёт.pdf");
  // A type that does not format leaves the field as it was.
  EXPECT_TRUE(header.SetContentType("text/", {}));
  EXPECT_EQ(header.Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(HeaderTextTest, GetLeavesEncodedWordsFieldsDecodes) {
  Header header = MustRead(
      "Subject: =?utf-8?q?caf=C3=A9?= =?ISO-8859-1?B?6Q==?= and =?bad?=\r\n"
      "X-Koi: =?koi8-r?b?8NLJ18XU?=\r\n"
      "\r\n");
  EXPECT_EQ(header.Text("subject"),
            "=?utf-8?q?caf=C3=A9?= =?ISO-8859-1?B?6Q==?= and =?bad?=");
  auto subject = header.FieldsByKey("SUBJECT");
  ASSERT_TRUE(subject.Next());
  auto [text, err] = subject.Text();
  EXPECT_FALSE(err);
  // The blank between two adjacent encoded words is dropped, while the one before plain text is
  // kept. The malformed word stays as written.
  EXPECT_EQ(text, "caféé and =?bad?=");
  EXPECT_FALSE(subject.Next());

  // Another charset: the undecoded value with the error.
  auto koi = header.FieldsByKey("x-koi");
  ASSERT_TRUE(koi.Next());
  auto [koi_text, koi_err] = koi.Text();
  EXPECT_TRUE(koi_err);
  EXPECT_EQ(koi_text, "=?koi8-r?b?8NLJ18XU?=");
}

TEST(HeaderFieldsTest, WalkAndDelete) {
  Header header = MustRead("A: 1\r\nB: 2\r\na: 3\r\nC: 4\r\n\r\n");
  auto all = header.Fields();
  EXPECT_EQ(all.Len(), 4u);
  std::vector<std::string> seen;
  while (all.Next()) {
    seen.push_back(all.Key() + "=" + all.Value());
    // Deleting the current field in mid-walk must not make the walk skip the next one: "A=3" still
    // follows "B=2".
    if (all.Key() == "B") all.Del();
  }
  EXPECT_THAT(seen, ElementsAre("A=1", "B=2", "A=3", "C=4"));

  auto a = header.FieldsByKey("a");
  EXPECT_EQ(a.Len(), 2u);
  ASSERT_TRUE(a.Next());
  EXPECT_EQ(a.Raw(), "A: 1\r\n");
  // Only the field the walk stands on goes; the later "a: 3" has the same key and stays, with its
  // own letter case.
  a.Del();
  ASSERT_TRUE(a.Next());
  EXPECT_EQ(a.Raw(), "a: 3\r\n");
  EXPECT_FALSE(a.Next());
  EXPECT_EQ(Written(header), "a: 3\r\nC: 4\r\n\r\n");
}

}  // namespace
}  // namespace vorn::rawmessage
