// The checks that ask DNS, against a DNS server of the test's own in a
// network namespace, through the server's real resolver.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "mailengine/smtp/checker/checker.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"
#include "testing/netns_dns.h"
#include "util/dnsbl.h"

namespace vorn::smtp::checker {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::vorn::testing::NetnsDns;

// A name that SpfRecords() gives addresses, so the test's server can answer for it; NetnsDns gets
// it along with the records.
constexpr char kProbe[] = "host.spf-test.example";

// Each name's policy is named for what it shows. Nothing answers at
// 127.0.0.1#5399, so questions about slow.spf-test.example never get an
// answer.
std::vector<std::string> SpfRecords() {
  return {
      "--local=/spf-test.example/",
      "--local=/127.in-addr.arpa/",
      "--server=/slow.spf-test.example/127.0.0.1#5399",
      "--txt-record=pass.spf-test.example,v=spf1 ip4:127.0.0.2 -all",
      "--txt-record=neutral-all.spf-test.example,v=spf1 ip4:127.0.0.2 ?all",
      "--txt-record=no-match.spf-test.example,v=spf1 ip4:127.0.0.2",
      // A name without TXT records.
      "--host-record=none.spf-test.example,127.0.0.9",
      "--host-record=host.spf-test.example,127.0.0.4,2001:db8::4",
      "--txt-record=a.spf-test.example,v=spf1 a:host.spf-test.example -all",
      "--mx-host=mx.spf-test.example,mxhost.spf-test.example,10",
      "--host-record=mxhost.spf-test.example,127.0.0.5",
      "--txt-record=mx.spf-test.example,v=spf1 mx -all",
      "--mx-host=null-mx.spf-test.example,.,0",
      "--txt-record=null-mx.spf-test.example,v=spf1 mx -all",
      "--txt-record=ptr.spf-test.example,v=spf1 ptr:spf-test.example -all",
      "--txt-record=exists.spf-test.example,"
      "v=spf1 exists:%{i}.ex.spf-test.example -all",
      "--host-record=127.0.0.7.ex.spf-test.example,127.0.0.2",
  };
}

// Must run inside the namespace, where the records above are served. Every row is checked twice
// over, by the verdict SpfPass returns and by the lines it leaves in the journal.
void CheckSpfVerdicts() {
  struct Case {
    const char* domain;
    const char* ip;
    bool allow;
    bool pass;
    // The SPF result as the journal spells it, which tells apart the refusals that the pass flag
    // lumps together.
    const char* word;
  } cases[] = {
      {"pass.spf-test.example", "127.0.0.2", false, true, "pass"},
      {"pass.spf-test.example", "127.0.0.3", true, false, "fail"},
      // A neutral that a term gives never passes; the neutral of a record
      // in which nothing matched, and "none", pass only when allowed.
      {"neutral-all.spf-test.example", "127.0.0.3", true, false, "neutral"},
      {"no-match.spf-test.example", "127.0.0.3", true, true, "neutral"},
      {"no-match.spf-test.example", "127.0.0.3", false, false, "neutral"},
      {"none.spf-test.example", "127.0.0.3", true, true, "none"},
      {"none.spf-test.example", "127.0.0.3", false, false, "none"},
      {"nobody.spf-test.example", "127.0.0.3", true, true, "none"},
      // Every kind of question the mechanisms ask.
      {"a.spf-test.example", "127.0.0.4", false, true, "pass"},
      {"a.spf-test.example", "2001:db8::4", false, true, "pass"},
      {"a.spf-test.example", "127.0.0.5", false, false, "fail"},
      {"mx.spf-test.example", "127.0.0.5", false, true, "pass"},
      {"null-mx.spf-test.example", "127.0.0.5", false, false, "fail"},
      {"ptr.spf-test.example", "127.0.0.4", false, true, "pass"},
      {"ptr.spf-test.example", "127.0.0.8", false, false, "fail"},
      {"exists.spf-test.example", "127.0.0.7", false, true, "pass"},
      {"exists.spf-test.example", "127.0.0.8", false, false, "fail"},
  };
  auto ctx = vorn::testing::CtxWith(vorn::testing::DebugValues(true));
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {}", c.domain, c.ip));
    // A capture of its own for every row, since two rows can differ in the allow flag alone and a
    // warning left from one would spoil the other's check.
    vorn::testing::JournalCapture journal;
    checker ch = New("s1", c.ip, 40000, "client.example", "u", c.domain);
    EXPECT_EQ(ch.SpfPass(ctx, c.allow) == SpfVerdict::kPass, c.pass);
    auto lines = journal.lines();
    // This line is expected whether or not the row passes.
    EXPECT_THAT(lines, Contains(Pair(
                           4, fmt::format("[DEBUG] SPF check for host({}) and "
                                          "sender(u@{}). Helo: "
                                          "(client.example) result: {}",
                                          c.ip, c.domain, c.word))));
    std::string warn = fmt::format(
        "[SMTP session SID=s1] SPF check failed. Host: ({}), sender: "
        "(u@{}), helo: (client.example), result: ({})",
        c.ip, c.domain, c.word);
    // The warning follows the verdict and not the word: "none" is silent when allowed and warned
    // about when not.
    if (c.pass)
      EXPECT_THAT(lines, Not(Contains(Pair(4, warn))));
    else
      EXPECT_THAT(lines, Contains(Pair(4, warn)));
  }
}

// A server that never answers: the check's context ends the evaluation
// long before the resolver's own time-outs would, in temperror.
void CheckUnansweredQuestionIsTempError() {
  // 500 ms is far below the 20 seconds of kEvaluationLimit, so a return within the 4 seconds
  // checked below shows that the caller's own deadline reached the DNS questions.
  auto [ctx, cancel] = context::WithTimeout(
      vorn::testing::CtxWith(vorn::testing::DebugValues(true)),
      std::chrono::milliseconds(500));
  vorn::testing::JournalCapture journal;
  checker ch = New("s1", "127.0.0.2", 40000, "client.example", "u",
                   "slow.spf-test.example");
  auto start = std::chrono::steady_clock::now();
  // The allow flag is true here, yet an unanswered question is not turned into a pass.
  EXPECT_EQ(ch.SpfPass(ctx, true), SpfVerdict::kTempError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // Cancelled after SpfPass has returned, so that the deadline alone can have ended the
  // evaluation.
  cancel();
  EXPECT_THAT(journal.lines(),
              Contains(Pair(4,
                            "[SMTP session SID=s1] SPF check failed. Host: "
                            "(127.0.0.2), sender: (u@slow.spf-test.example), "
                            "helo: (client.example), result: (temperror)")));
}

// The body serves two runs. The outer one starts the namespace and its server and has the test run
// again in there, where IsInside() leads to the real checks; the return after them keeps the inner
// run from building a namespace too.
TEST(SpfPassWithDns, VerdictsFromTheServersRecords) {
  if (NetnsDns::IsInside()) {
    CheckSpfVerdicts();
    CheckUnansweredQuestionIsTempError();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-spf", SpfRecords(), kProbe);
  // Start() gives an error text, empty on success; without a server the inner run would have
  // nothing to ask.
  ASSERT_EQ(ns.Start(), "");
  ns.RunThisTestInside();
}

// Zones 1, 3 and 6 list 127.0.0.2; the others answer that they do not.
std::vector<std::string> DnsblRecords() {
  std::vector<std::string> args = {
      "--host-record=client.dnsbl-test.example,127.0.0.2"};
  // Every zone is answered locally, so a client that is not listed gets a negative answer without
  // a question leaving the namespace.
  for (std::string_view zone : util::kDnsblZones)
    args.push_back(fmt::format("--local=/{}/", zone));
  for (int i : {1, 3, 6})
    args.push_back(fmt::format("--host-record=2.0.0.127.{},127.0.0.2",
                               util::kDnsblZones[i]));
  return args;
}

TEST(DnsBlacklistedWithDns, TheZonesThatListTheClient) {
  if (NetnsDns::IsInside()) {
    auto ctx = vorn::testing::CtxWith(vorn::testing::DebugValues(false));
    // Comparing whole vectors also fixes the order, which is that of kDnsblZones.
    EXPECT_EQ(New("s1", "127.0.0.2", 1, "h", "u", "d").DnsBlacklisted(ctx),
              (std::vector<std::string>{std::string(util::kDnsblZones[1]),
                                        std::string(util::kDnsblZones[3]),
                                        std::string(util::kDnsblZones[6])}));
    EXPECT_THAT(New("s1", "127.0.0.3", 1, "h", "u", "d").DnsBlacklisted(ctx),
                IsEmpty());
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-ckbl", DnsblRecords(), "client.dnsbl-test.example");
  ASSERT_EQ(ns.Start(), "");
  ns.RunThisTestInside();
}

}  // namespace
}  // namespace vorn::smtp::checker
