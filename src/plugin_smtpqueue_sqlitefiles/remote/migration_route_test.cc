/*
 * Checks how old-server entries are split and how delivery walks a list of them, using SMTP peers
 * on loopback addresses. The delivery test is one sequence that shares the item, the journal
 * capture and the LastServer between its calls, so their order matters. It covers fallback to a
 * second server, a refusal that stops the walk, an empty list and a list with no reachable server.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/migration_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/smtpclient/reply_error.h"
#include "lib/smtpclient/testdata/peer.h"
#include "testing/journal_capture.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(SplitServerTest, Forms) {
  struct Case {
    const char* entry;
    std::string host;
    int port;
  };
  // The bracketed cases expect the host without its brackets, and the entries without a port
  // expect 25.
  for (const Case& c : {Case{"old.example", "old.example", 25},
                        Case{"old.example:2525", "old.example", 2525},
                        Case{"192.0.2.7:26", "192.0.2.7", 26},
                        Case{"[2001:db8::7]", "2001:db8::7", 25},
                        Case{"[2001:db8::7]:587", "2001:db8::7", 587}}) {
    EXPECT_EQ(SplitServer(c.entry), std::pair(c.host, c.port)) << c.entry;
  }
}

TEST(DeliverToOtherTest, TriesTheServersInListOrder) {
  smtpclient::testing::Peer peer("plain");
  vorn::testing::JournalCapture journal;
  // The servers are all literal addresses, which resolve to themselves, so no DNS query is made.
  dns::Resolver resolver;
  Transaction base;
  base.local_name = "vorn.example.test";
  vorntypes::DeliveryItem item;
  item.MID = "m1";
  item.Sender = "b@virt.example";
  item.Rcpt = "b@old.example";
  item.Body = "Subject: s\r\n\r\nx\r\n";
  auto ctx = context::Context::Background();

  LastServer last;
  // A server with nothing listening, then the peer.
  commerr::Error err = DeliverToOther(
      ctx, resolver, base, "old.example",
      {"127.0.0.1:1", "127.0.0.1:" + std::to_string(peer.port())}, item, &last);
  // The failed connection to port 1 must not surface once the second server has taken the message.
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(journal.lines(),
              Contains(Pair(6,
                            "[SMTP queue MID=m1] => b@old.example to "
                            "127.0.0.1(127.0.0.1) OK (migration mode). "
                            "Remote server answer: 2.0.0 queued as 1234")));
  EXPECT_EQ(peer.Session()["messages"].size(), 1u);

  // A refusal of the message by one server is not sent on to the next.
  smtpclient::testing::Peer refusing("plain", "127.0.0.3");
  // The peer answers this recipient with a refusal; the second server in the list is the one that
  // accepted mail above.
  item.Rcpt = "reject@old.example";
  err = DeliverToOther(ctx, resolver, base, "old.example",
                       {"127.0.0.3:" + std::to_string(refusing.port()),
                        "127.0.0.1:" + std::to_string(peer.port())},
                       item, &last);
  EXPECT_TRUE(smtpclient::FinalRefusal(err)) << err.Text();
  // The refusing peer has its own address, so this shows that the walk stopped before 127.0.0.1.
  EXPECT_EQ(last.host, "127.0.0.3");

  err = DeliverToOther(ctx, resolver, base, "old.example", {}, item, &last);
  EXPECT_EQ(err.Text(),
            "no other servers in migration config for domain: old.example");
  err = DeliverToOther(ctx, resolver, base, "old.example", {"127.0.0.1:1"},
                       item, &last);
  ASSERT_TRUE(err);
  EXPECT_EQ(last.ip, "127.0.0.1");
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
