/*
 * Runs DeliverViaMx and ClassifyFailure against scripted SMTP peers and checks the outcome, the
 * journal line and the notice of a refusal. The DNS half works in two passes: the test makes a
 * network namespace with its own DNS server, then runs itself again inside it, where CheckRoutes
 * does the checking. There, each failed delivery hands its error and the LastServer it filled in
 * to ClassifyFailure. The second test feeds hand-made errors to ClassifyFailure, so it needs
 * neither root nor DNS.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib/commerr/commerr.h"
#include "lib/smtpclient/testdata/peer.h"
#include "lib/vornerrors/vornerrors.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"
#include "testing/netns_dns.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using commerr::Error;
using smtpclient::testing::Peer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::vorn::testing::NetnsDns;

// mx1 has no server, mx2 (127.0.0.12) takes mail; "nomx" has only an
// address record (127.0.0.13, with a server); "null" has a null MX. mx2 is
// also the backup of "refusing", whose first MX (127.0.0.14) refuses
// "reject@" at RCPT, and of "greets", whose first one (127.0.0.15) refuses
// its greeting.
std::vector<std::string> Records() {
  // The last field of an MX line is its preference, and the lower number is tried first: 10 before
  // 20. The local zone keeps names without a record, such as nowhere.mx-test.example, from being
  // asked of another DNS server.
  return {
      "--local=/mx-test.example/",
      "--mx-host=mx-test.example,mx1.mx-test.example,10",
      "--mx-host=mx-test.example,mx2.mx-test.example,20",
      "--host-record=mx1.mx-test.example,127.0.0.11",
      "--host-record=mx2.mx-test.example,127.0.0.12",
      "--host-record=nomx.mx-test.example,127.0.0.13",
      "--mx-host=null.mx-test.example,.,0",
      "--mx-host=refusing.mx-test.example,mx3.mx-test.example,10",
      "--mx-host=refusing.mx-test.example,mx2.mx-test.example,20",
      "--host-record=mx3.mx-test.example,127.0.0.14",
      "--mx-host=greets.mx-test.example,mx4.mx-test.example,10",
      "--mx-host=greets.mx-test.example,mx2.mx-test.example,20",
      "--host-record=mx4.mx-test.example,127.0.0.15",
  };
}

vorntypes::DeliveryItem Item(const std::string& rcpt) {
  vorntypes::DeliveryItem item;
  item.MID = "mid1";
  item.Sender = "a@example.test";
  item.Rcpt = rcpt;
  item.Body = "From: a@example.test\r\nSubject: s\r\n\r\nHello.\r\n";
  return item;
}

// Leaves addr and sni empty, because the host is known only once the route has looked it up. The
// connect timeout bounds how long one silent address can hold up the test.
Transaction Base() {
  Transaction t;
  t.local_name = "vorn.example.test";
  t.timeouts.connect = std::chrono::seconds(5);
  return t;
}

void CheckRoutes() {
  auto ctx = vorn::testing::CtxWith(vorn::testing::DebugValues(true));
  dns::Resolver resolver;
  Peer mx2("plain", "127.0.0.12", 25);
  Peer nomx("plain", "127.0.0.13", 25);
  Peer mx3("plain", "127.0.0.14", 25);
  Peer mx4("greet554", "127.0.0.15", 25);
  vorn::testing::JournalCapture journal;
  // How often the route went on to mx2 so far.
  auto mx2_tries = [&] {
    // The journal keeps the lines of all earlier cases, so this is a running total and means
    // something only as a difference between two calls. The bool of ends_with adds 0 or 1 per
    // line.
    int n = 0;
    for (const auto& [priority, line] : journal.lines()) {
      n += line.ends_with("Trying to send via: 127.0.0.12");
    }
    return n;
  };
  struct Case {
    std::string rcpt;
    bool delivered;
    bool permanent;
    std::string line;
    // Cases that must end before mx2, or that never name it, override this with a fifth value.
    bool mx2_tried = true;
  };
  const Case cases[] = {
      {"b@mx-test.example", true, false,
       "[SMTP queue MID=mid1] => b@mx-test.example to mx2.mx-test.example"
       "(127.0.0.12) OK. Remote server answer: 2.0.0 queued as 1234"},
      {"reject@mx-test.example", false, true,
       "[SMTP queue MID=mid1] => reject@mx-test.example to "
       "mx2.mx-test.example [127.0.0.12] PERMANENT ERROR: 5.1.1 rejected at "
       "RCPT"},
      {"c@nomx.mx-test.example", true, false,
       "[SMTP queue MID=mid1] => c@nomx.mx-test.example to "
       "nomx.mx-test.example(127.0.0.13) OK. Remote server answer: 2.0.0 "
       "queued as 1234",
       false},
      {"d@null.mx-test.example", false, true,
       "[SMTP queue MID=mid1] => d@null.mx-test.example to  [] PERMANENT "
       "ERROR: 5.1.10 the domain null.mx-test.example accepts no mail (null "
       "MX)",
       false},
      {"e@nowhere.mx-test.example", false, false,
       "[SMTP queue MID=mid1] => e@nowhere.mx-test.example FAIL: failed to get "
       "mx records for domain: nowhere.mx-test.example",
       false},
      // A refusal of the message is the recipient's answer: the backup
      // MX never hears of the message.
      {"reject@refusing.mx-test.example", false, true,
       "[SMTP queue MID=mid1] => reject@refusing.mx-test.example to "
       "mx3.mx-test.example [127.0.0.14] PERMANENT ERROR: 5.1.1 rejected at "
       "RCPT",
       false},
      // A refused greeting is the server's state: the next MX host goes on.
      {"f@greets.mx-test.example", true, false,
       "[SMTP queue MID=mid1] => f@greets.mx-test.example to "
       "mx2.mx-test.example(127.0.0.12) OK. Remote server answer: 2.0.0 "
       "queued as 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rcpt);
    // A fresh value for each case, so that the server of an earlier one cannot show up in this
    // journal line. For the null MX no host is contacted and both parts stay empty, hence the "to
    // []" in its line.
    LastServer last;
    std::string notice_server, notice_answer;
    // Taken before the delivery: the first case has already left a line for mx2, so in the second
    // one the count starts above 0 and has to grow further.
    const int tries = mx2_tries();
    Error err = DeliverViaMx(ctx, resolver, Base(), Item(c.rcpt), &last);
    EXPECT_EQ(mx2_tries() > tries, c.mx2_tried);
    EXPECT_EQ(!err, c.delivered) << err.Text();
    if (err) {
      // DeliverViaMx journals a success itself, while the line of a failure comes from
      // ClassifyFailure. The journal check below therefore needs this call first.
      Error outcome = ClassifyFailure(
          ctx, Item(c.rcpt), err, last, false,
          [&](const std::string& server, const std::string& answer) {
            notice_server = server;
            notice_answer = answer;
            return Error();
          });
      EXPECT_EQ(outcome == vornerrors::ErrQueueSendmailPermanentError,
                c.permanent);
      // The notice is called for a permanent outcome and stays silent for a temporary one, such as
      // the failed lookup of nowhere.mx-test.example.
      EXPECT_EQ(!notice_answer.empty(), c.permanent);
    }
    EXPECT_THAT(journal.lines(), Contains(Pair(6, c.line)));
  }
  // The refusal's notice names the server and the answer.
  LastServer last;
  Error err = DeliverViaMx(ctx, resolver, Base(),
                           Item("reject@mx-test.example"), &last);
  std::string server, answer;
  ClassifyFailure(ctx, Item("reject@mx-test.example"), err, last, false,
                  [&](const std::string& s, const std::string& a) {
                    server = s;
                    answer = a;
                    return Error();
                  });
  // The server reads "name [address]", and the answer puts the reply code in parentheses before
  // the text. The PERMANENT ERROR line in the journal leaves the code out.
  EXPECT_EQ(server, "mx2.mx-test.example [127.0.0.12]");
  EXPECT_EQ(answer, "(550) 5.1.1 rejected at RCPT");
}

TEST(DeliverViaMxTest, TriesTheMxHostsInOrder) {
  // The second pass ends here; without the return it would go on to make a namespace within the
  // namespace.
  if (NetnsDns::IsInside()) {
    CheckRoutes();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-mx", Records(), "mx2.mx-test.example");
  // Start gives the text of what went wrong, empty on success, so a failure shows its cause in the
  // test output.
  ASSERT_EQ(ns.Start(), "");
  ns.RunThisTestInside();
}

// The code alone does not decide: both 554 replies have the same one, but only the reply marked
// kMessage, an answer about the message itself, is permanent. The unmarked 554 counts as
// temporary, like the 451 and the failed dial.
TEST(ClassifyFailureTest, JournalLinesAndOutcomes) {
  vorn::testing::JournalCapture journal;
  auto ctx = vorn::testing::CtxWith(vorn::testing::DebugValues(true));
  auto item = Item("r@example.org");
  struct Case {
    Error err;
    LastServer server;
    // Selects the wording: "over smarthost [host]" when true, "to name [address]" when false. The
    // smart host cases leave the name part of the server empty.
    bool smart;
    bool permanent;
    std::string line;
  };
  const Case cases[] = {
      {smtpclient::NewReplyError(554, "5.7.1 no",
                                 smtpclient::Answered::kMessage),
       {"", "smart.example"},
       true,
       true,
       "=> r@example.org over smarthost [smart.example] PERMANENT ERROR: "
       "5.7.1 no"},
      {smtpclient::NewReplyError(554, "5.3.2 no service"),
       {"", "smart.example"},
       true,
       false,
       "=> r@example.org over smarthost [smart.example] FAIL: 554 5.3.2 no "
       "service"},
      {smtpclient::NewReplyError(451, "4.3.0 later"),
       {"", "smart.example"},
       true,
       false,
       "=> r@example.org over smarthost [smart.example] FAIL: 451 4.3.0 "
       "later"},
      {commerr::Trace(commerr::New("dial: refused")),
       {"mx", "192.0.2.1"},
       false,
       false,
       "=> r@example.org to mx [192.0.2.1] FAIL: dial: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The notice is empty even for the permanent case, so ClassifyFailure has to cope with having
    // nobody to tell.
    Error outcome = ClassifyFailure(ctx, item, c.err, c.server, c.smart, {});
    EXPECT_EQ(outcome == vornerrors::ErrQueueSendmailPermanentError,
              c.permanent);
    // Holds for the last case too, whose input error is traced: the trace must not travel on into
    // the outcome.
    EXPECT_FALSE(commerr::IsTracedError(outcome));
    EXPECT_THAT(journal.lines(),
                Contains(Pair(6, "[SMTP queue MID=mid1] " + c.line)));
  }
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
