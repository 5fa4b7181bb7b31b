/*
 * Runs CheckMsg against a scripted test milter and compares both the result and the steps the
 * milter recorded. The script, a JSON object, sets the answer to a step or the requests made at
 * the end of the body. A test starts the milter, stores its address with UseMilter and only then
 * calls Check, because CheckMsg finds the milter through the settings. The cases cover the order
 * of steps, modification requests, final verdicts, unusual message shapes, chunking and time-outs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/net/listener.h"
#include "lib/vornsettings/settings.h"
#include "milter/milter.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"
#include "testing/test_milter.h"

namespace vorn::milter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using json = nlohmann::json;
using Step = vorn::testing::TestMilter::Step;

// The three fields make three header steps. The lower-case name reaches the milter as "Subject",
// and the folded field as the single value "one two".
constexpr char kMessage[] =
    "From: Sender <s@example.org>\r\n"
    "subject: hello\r\n"
    "X-Folded: one\r\n"
    " two\r\n"
    "\r\n"
    "body line\r\n";

// A settings database whose milter is `addr`, with a two-second time-out.
class CheckMsgTest : public ::testing::Test {
 protected:
  // Set returns an error that tests false on success, hence ASSERT_FALSE. A failed assertion
  // leaves only this helper, and the calling test goes on.
  void UseMilter(const std::string& addr) {
    const auto& s = vornsettings::FromContext(env_.ctx());
    ASSERT_FALSE(s.SpamAV.MilterHostPort.Set(env_.ctx(), addr));
    ASSERT_FALSE(s.SpamAV.MilterNetTimeout.Set(env_.ctx(), 2));
  }

  // The envelope is fixed at one sender and two recipients, so the step lists below hold "rcpt"
  // twice and the first step after the recipients has index 5.
  commerr::Result<lastAction> Check(const std::string& text,
                                    const std::string& ip = "192.0.2.7") {
    auto message = helpers::NewBytesReaderWriter(env_.ctx(), text);
    // The message is read from its start wherever it stands.
    (void)message->Seek(0, vorntypes::kSeekEnd);
    return CheckMsg(env_.ctx(), ip, 40000, "client.example", "s@example.org",
                    {"a@example.com", "b@example.com"}, *message);
  }

  // The steps of the first conversation, without its end.
  static std::vector<std::string> Names(const std::vector<Step>& steps) {
    std::vector<std::string> names;
    for (const Step& s : steps) {
      // Leaving out "close" and "abort" lets an expected list end with "eom", however the
      // connection was shut.
      if (s.conn == 1 && s.step != "close" && s.step != "abort") {
        names.push_back(s.step);
      }
    }
    return names;
  }

  // Joins the chunks in the order they were recorded, so a body can be compared without regard to
  // where it was cut.
  static std::string BodySeen(const std::vector<Step>& steps) {
    std::string body;
    for (const Step& s : steps) {
      if (s.step == "body") body += s.args[0].get<std::string>();
    }
    return body;
  }

  // The test framework builds a new fixture for each test, so settings written in one test do not
  // reach the next.
  vorn::testing::SqliteSettingsEnv env_;
};

TEST_F(CheckMsgTest, AcceptWithAddedHeaderAfterTheWholeConversation) {
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"addheader", "X-Scan", "clean"}})}});
  // Stops the test if the milter reports an error, before its address is put to use.
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check(kMessage);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Accept);
  // The script names no answer for "eom", and the test milter then accepts.
  EXPECT_EQ(got->Code, 'a');
  EXPECT_THAT(got->AddHeaders, ElementsAre(Pair("X-Scan", "clean")));
  EXPECT_THAT(got->ChangeHeaders, IsEmpty());
  EXPECT_EQ(got->Body, "");
  EXPECT_EQ(got->ResMessage, "");

  auto steps = milter.Steps();
  EXPECT_THAT(Names(steps),
              ElementsAre("connect", "helo", "mail", "rcpt", "rcpt", "header",
                          "header", "header", "eoh", "body", "eom"));
  // The bracketed address stands in for the host name, '4' is the family, and 40000 is the port
  // that Check passes.
  EXPECT_EQ(steps[0].args, json({"[192.0.2.7]", "4", "192.0.2.7", 40000}));
  EXPECT_EQ(steps[1].args, json({"client.example"}));
  // The sender gains angle brackets on the way, while the recipients below arrive as the caller
  // wrote them.
  EXPECT_EQ(steps[2].args, json({"<s@example.org>"}));
  EXPECT_EQ(steps[3].args, json({"a@example.com"}));
  EXPECT_EQ(steps[4].args, json({"b@example.com"}));
  EXPECT_EQ(steps[5].args, json({"From", "Sender <s@example.org>"}));
  EXPECT_EQ(steps[6].args, json({"Subject", "hello"}));
  EXPECT_EQ(steps[7].args, json({"X-Folded", "one two"}));
  EXPECT_EQ(BodySeen(steps), "body line\r\n");
}

TEST_F(CheckMsgTest, ToldTheClientFamilyAndAddress) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check(kMessage, "2001:db8::7");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  ASSERT_FALSE(steps.empty());
  // An IPv6 client differs in its family, '6'. Only the host name has brackets; the address itself
  // goes without.
  EXPECT_EQ(steps[0].args, json({"[2001:db8::7]", "6", "2001:db8::7", 40000}));
}

// Six requests of four kinds are sorted into the result: two body pieces, one changed header, two
// added headers, and a recipient request that the result has no place for.
TEST_F(CheckMsgTest, ModificationRequestsInOrder) {
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"replacebody", "new "},
                                        {"chgheader", "Subject", 2, "changed"},
                                        {"addrcpt", "<c@example.com>"},
                                        {"replacebody", "body\r\n"},
                                        {"addheader", "X-A", "1"},
                                        {"addheader", "X-B", "2"}})}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  // The capture has to exist before the check runs, since the line it is to catch is written
  // during the check.
  vorn::testing::JournalCapture journal;

  auto got = Check(kMessage);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Accept);
  // The two pieces join in order although a recipient request came between them.
  EXPECT_EQ(got->Body, "new body\r\n");
  ASSERT_EQ(got->ChangeHeaders.size(), 1u);
  EXPECT_EQ(got->ChangeHeaders[0].Key, "Subject");
  EXPECT_EQ(got->ChangeHeaders[0].Idx, 2);
  EXPECT_EQ(got->ChangeHeaders[0].Val, "changed");
  EXPECT_THAT(got->AddHeaders, ElementsAre(Pair("X-A", "1"), Pair("X-B", "2")));
  // A request to change the Subject field appears in ChangeHeaders only; the Subject member stays
  // empty.
  EXPECT_EQ(got->Subject, "");
  // The added recipient is only written down.
  std::vector<std::string> lines;
  for (const auto& [priority, line] : journal.lines()) lines.push_back(line);
  // Being the only line also shows that the supported requests are not journaled as unsupported.
  EXPECT_THAT(lines, ElementsAre("[DEBUG] unsupported milter modification "
                                 "action. CMD: '+', DATA: <c@example.com>"));
}

struct VerdictCase {
  std::string answer;  // the test milter's answer to the end of the body
  // The code of the final answer as it comes over the wire, 'y' for a reply with its own text.
  char code;
  bool accept;
  Verdict verdict;
  std::string reply;  // RefusalReply, for refusals
  // The text the milter sent along, empty for answers that are a bare code.
  std::string res_message;
};

// Inherits the fixture, so each case runs a full check with its own settings and its own milter.
class FinalAnswerTest : public CheckMsgTest,
                        public ::testing::WithParamInterface<VerdictCase> {};

// Follows one answer through two stages: the fields CheckMsg fills, then what FinalVerdict and
// RefusalReply make of them.
TEST_P(FinalAnswerTest, FinalAnswerMapsToTheReply) {
  const VerdictCase& c = GetParam();
  vorn::testing::TestMilter milter(json{{"eom", c.answer}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check(kMessage);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Code, c.code);
  EXPECT_EQ(got->Accept, c.accept);
  EXPECT_EQ(got->ResMessage, c.res_message);
  EXPECT_EQ(FinalVerdict(*got), c.verdict);
  // An empty reply in the table means that RefusalReply is not called for this case, not that it
  // should return nothing.
  if (!c.reply.empty()) {
    EXPECT_EQ(RefusalReply(*got), c.reply);
  }
}

// For 't' and 'r' the milter sends no text, so RefusalReply supplies a fixed line. For 'y' the
// milter's own text is the reply, and 550 and 451 both give kReply: the permanent or temporary
// nature lies in the text, not in the verdict.
INSTANTIATE_TEST_SUITE_P(
    Answers, FinalAnswerTest,
    ::testing::Values(
        VerdictCase{"accept", 'a', true, Verdict::kAccept, "", ""},
        VerdictCase{"continue", 'c', true, Verdict::kAccept, "", ""},
        VerdictCase{"discard", 'd', false, Verdict::kDiscard, "", ""},
        VerdictCase{"tempfail", 't', false, Verdict::kTempFail,
                    "451 Temporary error. Try again later", ""},
        VerdictCase{"reject", 'r', false, Verdict::kReject,
                    "554 Can't accept message.", ""},
        VerdictCase{"reply 550 5.7.1 No thanks", 'y', false, Verdict::kReply,
                    "550 5.7.1 No thanks", "550 5.7.1 No thanks"},
        VerdictCase{"reply 451 4.7.1 Later", 'y', false, Verdict::kReply,
                    "451 4.7.1 Later", "451 4.7.1 Later"}));

// The rejection answers a recipient step, where it is a valid code and nothing more. Both
// recipients and the whole message still follow, and the verdict is the acceptance at the end of
// the body.
TEST_F(CheckMsgTest, RejectedRecipientStillSeesHeaderAndBody) {
  vorn::testing::TestMilter milter(json{{"rcpt", "reject"}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check(kMessage);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Accept);
  EXPECT_THAT(Names(milter.Steps()),
              ElementsAre("connect", "helo", "mail", "rcpt", "rcpt", "header",
                          "header", "header", "eoh", "body", "eom"));
}

// The text starts with the blank line that ends a header, so there are no fields. Neither "header"
// nor "eoh" is sent, and the blank line itself is not part of the body.
TEST_F(CheckMsgTest, MessageWithoutHeaderSendsNoHeaderSteps) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check("\r\nonly a body\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  EXPECT_THAT(Names(steps), ElementsAre("connect", "helo", "mail", "rcpt",
                                        "rcpt", "body", "eom"));
  EXPECT_EQ(BodySeen(steps), "only a body\r\n");
}

// The body reader is at its end from the start, so no "body" step is made, but "eom" is still sent
// because the verdict comes with its answer.
TEST_F(CheckMsgTest, HeaderFieldsAloneAreAMessageWithoutABody) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check("Subject: alone\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  EXPECT_THAT(Names(steps), ElementsAre("connect", "helo", "mail", "rcpt",
                                        "rcpt", "header", "eoh", "eom"));
  EXPECT_EQ(steps[5].args, json({"Subject", "alone"}));
}

TEST_F(CheckMsgTest, LargeBodyArrivesWholeInChunks) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  std::string body;
  // Stops at the first line that reaches 150000 bytes. The numbered lines make a lost, doubled or
  // swapped chunk show up in the comparison.
  for (int i = 0; body.size() < 150000; ++i) {
    body += "line " + std::to_string(i) + "\r\n";
  }

  auto got = Check("Subject: big\r\n\r\n" + body);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  EXPECT_EQ(BodySeen(steps), body);
  int chunks = 0;
  for (const Step& s : steps) {
    if (s.step != "body") continue;
    ++chunks;
    EXPECT_LE(s.args[0].get<std::string>().size(), 65535u);
  }
  // Two full chunks of 65535 bytes cover 131070, and the remaining 18930 or so fit in a third.
  // More than three would mean that chunks go out before they are filled.
  EXPECT_EQ(chunks, 3);
}

TEST_F(CheckMsgTest, ProgressExtendsTheWait) {
  // Three seconds of progress notes against a two-second time-out.
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"progress", 3}})}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  // This succeeds only if each progress note restarts the wait; one time limit for the whole
  // answer would run out after two seconds.
  auto got = Check(kMessage);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Accept);
}

// The milter takes the greeting and never answers it, so the check has to end by its own read
// time-out.
TEST_F(CheckMsgTest, SilentMilterFailsAfterTheTimeout) {
  vorn::testing::TestMilter milter(json{{"helo", "never"}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto start = std::chrono::steady_clock::now();
  auto got = Check(kMessage);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  // The error was wrapped with Trace at several levels on its way out, so the wrapping is taken
  // off before asking what kind it is.
  EXPECT_TRUE(commerr::UnTrace(got.error()).Timeout()) << got.error().Text();
  // The lower bound tells a time-out from a connection that simply broke early.
  EXPECT_GE(waited, std::chrono::seconds(2));
}

// A line that is no field ends the header and begins the body.
TEST_F(CheckMsgTest, ALineOfNoFieldBeginsTheBody) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  auto got = Check("Subject: fine\r\nnot a field\r\nX: 1\r\n\r\nbody\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  EXPECT_THAT(Names(steps),
              ElementsAre("connect", "helo", "mail", "rcpt", "rcpt", "header",
                          "eoh", "body", "eom"));
  EXPECT_EQ(steps[5].args, json({"Subject", "fine"}));
  // Once the header has ended it does not resume: "X: 1" looks like a field but is body text, and
  // the blank line after it is kept as well.
  EXPECT_EQ(BodySeen(steps), "not a field\r\nX: 1\r\n\r\nbody\r\n");
}

// The milter is shown the header the queue keeps: behind its trace field
// an mbox "From " line first is a line of no field, so the header is empty
// and the whole message, the sender's fields after that line included, is
// the body.
TEST_F(CheckMsgTest, AnMboxLineFirstIsShownAsTheBody) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());

  const std::string text =
      "From s@example.org Mon Jan  1 00:00:00 2024\r\nSubject: hi\r\n\r\n"
      "body\r\n";
  auto got = Check(text);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto steps = milter.Steps();
  EXPECT_THAT(Names(steps), ElementsAre("connect", "helo", "mail", "rcpt",
                                        "rcpt", "body", "eom"));
  EXPECT_EQ(BodySeen(steps), text);
}

TEST_F(CheckMsgTest, UnreachableMilterFails) {
  // A port that was just free: nothing listens on it.
  std::string closed;
  {
    // Port 0 lets the system choose a free port. The listener ends with the inner block, so the
    // address is known but no longer served when the check dials it.
    auto l = net::Listener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    closed = (*l)->Addr();
  }
  for (const std::string& addr : {closed, std::string()}) {
    SCOPED_TRACE(addr);
    UseMilter(addr);
    auto start = std::chrono::steady_clock::now();
    auto got = Check(kMessage);
    ASSERT_FALSE(got.has_value());
    // At once, not after the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace vorn::milter
