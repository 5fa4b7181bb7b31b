#include "mailengine/smtp/checker/rewrite.h"

#include <gtest/gtest.h>

namespace vorn::smtp::checker {
namespace {

constexpr char kMessage[] =
    "From: s@example.org\r\n"
    "Subject: old\r\n"
    " folded\r\n"
    "X-Tag: one\r\n"
    "\r\n"
    "body\r\n"
    "\r\n"
    "more\r\n";
constexpr char kBody[] = "\r\n\r\nbody\r\n\r\nmore\r\n";

TEST(Rewrite, AppliesChangeRequests) {
  using Add = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    milter::lastAction action;
    std::string want;
  } cases[] = {
      {"added field last, body kept",
       {.AddHeaders = Add{{"X-Scan", "clean"}, {"X-Two", "2"}}},
       std::string("From: s@example.org\r\nSubject: old\r\n folded\r\n"
                   "X-Tag: one\r\nX-Scan: clean\r\nX-Two: 2") +
           kBody},
      {"change of a field beyond the count appends, the existing stays",
       {.ChangeHeaders = {{"x-tag", 2, "two"}}},
       std::string("From: s@example.org\r\nSubject: old\r\n folded\r\n"
                   "X-Tag: one\r\nx-tag: two") +
           kBody},
      {"change replaces the field and drops its continuation lines",
       {.ChangeHeaders = {{"Subject", 1, "new"}}},
       std::string("From: s@example.org\r\nSubject: new\r\nX-Tag: one") +
           kBody},
      {"index 0 of a present field changes nothing",
       {.ChangeHeaders = {{"X-Tag", 0, "zero"}}},
       std::string(kMessage)},
      {"new subject replaces every subject field",
       {.Subject = "fresh"},
       std::string("From: s@example.org\r\nX-Tag: one\r\nSubject: fresh") +
           kBody},
      {"new body",
       {.AddHeaders = Add{{"X-A", "1"}}, .Body = "new body\r\n"},
       "From: s@example.org\r\nSubject: old\r\n folded\r\nX-Tag: one\r\n"
       "X-A: 1\r\n\r\nnew body\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rewrite(kMessage, c.action), c.want) << c.name;
  }
}

TEST(Rewrite, MessageWithoutEmptyLineAfterItsFields) {
  milter::lastAction add{.AddHeaders = {{"X-Scan", "clean"}}};
  // Header fields alone: changed as any header, the last line end kept.
  EXPECT_EQ(Rewrite("From: a@b.example\r\n", add),
            "From: a@b.example\r\nX-Scan: clean\r\n");
  EXPECT_EQ(
      Rewrite("Subject: old\r\nFrom: a@b.example\r\n", {.Subject = "fresh"}),
      "From: a@b.example\r\nSubject: fresh\r\n");
  EXPECT_EQ(Rewrite("Subject: old\r\n", {.Body = "new body\r\n"}),
            "Subject: old\r\n\r\nnew body\r\n");
  // Starting with the empty line: the fields become the header.
  EXPECT_EQ(Rewrite("\r\nbody\r\n", add), "X-Scan: clean\r\n\r\nbody\r\n");
}

// Values folded as milters fold them, with LF alone or no blank after the
// break, become CR LF folds, and fields go after the last line the
// message's reader takes for the header's, whatever its line breaks.
TEST(Rewrite, FoldedValuesAndLinesStayInTheHeader) {
  milter::lastAction scored{
      .AddHeaders = {{"X-Spam-Score", "7.1\n\t(required 5.0)"},
                     {"X-Scan", "ok"}},
      .ChangeHeaders = {{"Subject", 1, "[SPAM] probe\nfolded"}}};
  EXPECT_EQ(
      Rewrite("Subject: probe\r\nMessage-ID: <m@x>\r\n\r\nbody\r\n", scored),
      "Subject: [SPAM] probe\r\n folded\r\nMessage-ID: <m@x>\r\n"
      "X-Spam-Score: 7.1\r\n\t(required 5.0)\r\nX-Scan: ok\r\n"
      "\r\nbody\r\n");
  const struct {
    const char* name;
    std::string_view message;
    std::string want;
  } cases[] = {
      {"a field folded with a bare LF keeps the fields after it",
       "Subject: a\n b\r\nMessage-ID: <m@x>\r\n\r\nbody",
       "Subject: a\n b\r\nMessage-ID: <m@x>\r\nX-Scan: ok\r\n\r\nbody"},
      {"lines ending in bare LFs keep them", "A: 1\nB: 2\n\nbody\n",
       "A: 1\nB: 2\r\nX-Scan: ok\n\nbody\n"},
      {"a line of no field still ends the header",
       "A: 1\r\nno field\r\nB: 2\r\n\r\n",
       "A: 1\r\nX-Scan: ok\r\nno field\r\nB: 2\r\n\r\n"},
      {"a first line of no field", "hello\r\nB: 2\r\n",
       "X-Scan: ok\r\nhello\r\nB: 2\r\n"},
      // A blank first would continue the new field: an empty line keeps
      // it the body's.
      {"a blank first", " first\r\nB: 2\r\n",
       "X-Scan: ok\r\n\r\n first\r\nB: 2\r\n"},
      // Behind the queue's trace field an mbox line first is no field:
      // the new fields go before it, and it begins the body.
      {"an mbox line first", "From a@b\r\nSubject: s\r\n\r\nbody",
       "X-Scan: ok\r\nFrom a@b\r\nSubject: s\r\n\r\nbody"},
      {"a blank after an mbox line", "From a@b\n first\nB: 2\n",
       "X-Scan: ok\r\nFrom a@b\n first\nB: 2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rewrite(c.message, {.AddHeaders = {{"X-Scan", "ok"}}}), c.want)
        << c.name;
  }
}

// A change or removal finds a field as the reader names it, blanks
// before its colon and all; a removal of a field the header lacks changes
// nothing, and a header left without fields goes with its last line break.
TEST(Rewrite, ChangesFieldsAsTheReaderNamesThem) {
  constexpr char kSpaced[] =
      "Authentication-Results : mx; dkim=pass\r\nSubject : old\r\n"
      "\r\nbody\r\n";
  using Changes = std::vector<milter::ChangeHeader>;
  const struct {
    const char* name;
    Changes changes;
    std::string want;
  } cases[] = {
      {"change",
       {{"Authentication-Results", 1, "mx; dkim=fail"}},
       "Authentication-Results: mx; dkim=fail\r\nSubject : old\r\n"
       "\r\nbody\r\n"},
      {"removal",
       {{"subject", 1, ""}},
       "Authentication-Results : mx; dkim=pass\r\n\r\nbody\r\n"},
      {"removal of a field beyond the count", {{"Subject", 2, ""}}, kSpaced},
      {"removal of a missing field", {{"X-None", 1, ""}}, kSpaced},
      {"removal of every field",
       {{"Subject", 1, ""}, {"Authentication-Results", 1, ""}},
       "\r\nbody\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rewrite(kSpaced, {.ChangeHeaders = c.changes}), c.want) << c.name;
  }
  // A message of one field that a removal takes is empty.
  EXPECT_EQ(Rewrite("Subject : x\r\n", {.ChangeHeaders = {{"Subject", 1, ""}}}),
            "");
  // Without a header of its own, a removal leaves the message as it came.
  EXPECT_EQ(Rewrite("From a@b\r\nSubject: s\r\n\r\nbody",
                    {.ChangeHeaders = {{"Subject", 1, ""}}}),
            "From a@b\r\nSubject: s\r\n\r\nbody");
}

TEST(Rewrite, NoChangeRequested) {
  EXPECT_FALSE(
      HasChanges(milter::lastAction{.Accept = true, .ResMessage = "ok"}));
}

}  // namespace
}  // namespace vorn::smtp::checker
