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

TEST(Rewrite, NoChangeRequested) {
  EXPECT_FALSE(
      HasChanges(milter::lastAction{.Accept = true, .ResMessage = "ok"}));
}

}  // namespace
}  // namespace vorn::smtp::checker
