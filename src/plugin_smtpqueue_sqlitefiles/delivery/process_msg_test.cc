// One due item through the real queue plugin into maildir folders: the
// message's edits, the duplicate test, the quota checks, the rules and the
// road a recipient takes.
#include "plugin_smtpqueue_sqlitefiles/delivery/process_msg.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/smtpclient/testdata/peer.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "mailengine/mbox/mbox_fixture.h"
#include "mailengine/queue/schedule.h"
#include "migration/migration.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/delivery_fixture.h"
#include "testing/netns_dns.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ProcessMsgTest : public DeliveryFixture {};

TEST_F(ProcessMsgTest, LocalDeliveryPutsEnvelopeFieldsOnTop) {
  const auto item = Queue(
      "Return-Path: <old@x>\r\nDELIVERY-DATE: Mon, 1 Jan 2001\r\n"
      "Subject: hi\r\n\r\nHello.\r\n",
      "bob@ex.com", "q1@mx.ex.com");
  const Processed got = Process(item);
  EXPECT_FALSE(got.outcome) << got.outcome.Text();
  EXPECT_EQ(got.seenId, "q1@mx.ex.com");

  const auto texts = Delivered("bob");
  ASSERT_EQ(texts.size(), 1u);
  const std::string& text = texts[0];
  EXPECT_THAT(text, StartsWith("Return-Path: <alice@remote.test>\r\n"
                               "Envelope-to: bob@ex.com\r\n"
                               "Delivery-date: "));
  EXPECT_THAT(text, HasSubstr("\r\nSubject: hi\r\nMessage-ID: <q1@mx.ex.com>"
                              "\r\n\r\nHello.\r\n"));
  EXPECT_EQ(text.find("old@x"), std::string::npos);
  EXPECT_EQ(text.find("2001"), std::string::npos);
  EXPECT_THAT(Lines(), ElementsAre("[SMTP queue MID=q1@mx.ex.com] => "
                                   "bob@ex.com local deliver OK"));
  EXPECT_THAT(remote, IsEmpty());
}

TEST_F(ProcessMsgTest, SameMessageIdAndRecipientIsADuplicate) {
  const std::string text = "Message-ID: <ABC@Remote.Test>\r\n\r\nHi\r\n";
  ASSERT_FALSE(queue_->MarkAsSeen(ctx(), "abc@remote.test", "bob@ex.com"));

  const Processed dup = Process(Queue(text, "bob@ex.com", "q1@mx.ex.com"));
  EXPECT_TRUE(commerr::Is(dup.outcome, vornerrors::ErrQueueDuplicate));
  EXPECT_EQ(dup.seenId, "abc@remote.test");
  EXPECT_THAT(Delivered("bob"), IsEmpty());

  const Processed other = Process(Queue(text, "carl@ex.com", "q2@mx.ex.com"));
  EXPECT_FALSE(other.outcome) << other.outcome.Text();
  EXPECT_EQ(other.seenId, "abc@remote.test");
  EXPECT_EQ(Delivered("carl").size(), 1u);
}

TEST_F(ProcessMsgTest, FullMailboxIsFinalWithNotices) {
  vornfuncs::MustSetBool(ctx(), "AllowNotifyExternalUsers", true);
  SetQuotaMB("bob@ex.com", 1);
  std::filesystem::create_directories(Inbox("bob") + "/cur");
  std::ofstream(Inbox("bob") + "/cur/1700000000.0-big:2,")
      << std::string(2 << 20, 'x');

  const Processed got =
      Process(Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com", "q1@mx.ex.com"));
  EXPECT_TRUE(commerr::Is(got.outcome, vornerrors::ErrQueueQuotaExceeded))
      << got.outcome.Text();
  EXPECT_EQ(Delivered("bob").size(), 1u);  // only the big one
  EXPECT_THAT(Lines(),
              ::testing::Contains("[SMTP queue MID=q1@mx.ex.com] => bob@ex.com "
                                  "local deliver FAIL. Quota exceeded."));
  // The owner hears of the threshold, the sender of the full mailbox.
  EXPECT_THAT(NoticeRcpts(),
              ::testing::UnorderedElementsAre("bob@ex.com", kSender));
}

TEST_F(ProcessMsgTest, RuleOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> action;
    const commerr::Error* want;
    const char* line;
    size_t stored;
  } cases[] = {
      {"rejected",
       {"reject"},
       &vornerrors::ErrQueueRejectedByRule,
       "message rejected by rule",
       0},
      {"flagged", {"mark_as_flagged"}, nullptr, "local deliver OK", 1},
      {"redirected",
       {"redirect_to", "dave@other.test"},
       nullptr,
       "message redirected by rule",
       0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Inbox("bob"));
    SetGlobalRules({Rule("r", "and", {{"all"}}, {c.action})});
    const std::string id = "q" + std::to_string(++n) + "@mx.ex.com";
    const Processed got =
        Process(Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com", id));
    if (c.want) {
      EXPECT_TRUE(commerr::Is(got.outcome, *c.want)) << got.outcome.Text();
    } else {
      EXPECT_FALSE(got.outcome) << got.outcome.Text();
    }
    EXPECT_THAT(Lines(),
                ::testing::Contains(fmt::format(
                    "[SMTP queue MID={}] => bob@ex.com {}", id, c.line)));
    EXPECT_EQ(Delivered("bob").size(), c.stored);
  }
}

// A local recipient of a domain in migration mode whose mailbox has not
// moved here yet goes to the old servers, sent from the recipient's
// address in the migration's virtual domain; a moved one is stored here.
TEST_F(ProcessMsgTest, MigrationSendsMailboxesNotYetMovedToTheOldServers) {
  ASSERT_FALSE(migration::SetSettings(ctx(), "ex.com", "virt.ex.com",
                                      {"Carl@ex.com"}, {"old.ex.com"}));
  vornfuncs::MustSetBool(ctx(), "MigrationMode", true);
  struct Case {
    std::string rcpt;
    bool remote;
  } cases[] = {{"bob@ex.com", true}, {"carl@ex.com", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rcpt);
    remote.clear();
    const std::string lp = c.rcpt.substr(0, c.rcpt.find('@'));
    const Processed got = Process(Queue("Subject: s\r\n\r\nHi\r\n", c.rcpt,
                                        fmt::format("q{}@mx.ex.com", ++n)));
    EXPECT_FALSE(got.outcome) << got.outcome.Text();
    EXPECT_EQ(Delivered(lp).size(), c.remote ? 0u : 1u);
    ASSERT_EQ(remote.size(), c.remote ? 1u : 0u);
    if (c.remote) {
      EXPECT_EQ(remote[0].Sender, lp + "@virt.ex.com");
      EXPECT_EQ(remote[0].Rcpt, c.rcpt);
      EXPECT_THAT(remote[0].Body, StartsWith("Subject: s\r\n"));
    }
  }
}

TEST_F(ProcessMsgTest, RemoteRecipientGetsTheCleanedMessage) {
  const Processed got =
      Process(Queue("Envelope-to: x@y\r\nSubject: s\r\n\r\nHi\r\n",
                    "dave@other.test", "q1@mx.ex.com"));
  EXPECT_FALSE(got.outcome) << got.outcome.Text();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].Body,
            "Subject: s\r\nMessage-ID: <q1@mx.ex.com>\r\n\r\nHi\r\n");
  EXPECT_EQ(remote[0].Sender, kSender);
  EXPECT_EQ(remote[0].Rcpt, "dave@other.test");
  EXPECT_EQ(remote[0].Helo, "client.example");
}

TEST_F(ProcessMsgTest, UnknownLocalUserIsTemporary) {
  const Processed got = Process(
      Queue("Subject: s\r\n\r\nHi\r\n", "nobody@ex.com", "q1@mx.ex.com"));
  EXPECT_TRUE(got.outcome);
  EXPECT_FALSE(commerr::Is(got.outcome, vornerrors::ErrQueueQuotaExceeded));
  EXPECT_EQ(got.seenId, "q1@mx.ex.com");
}

// The LMTP server takes the edited message even for a full mailbox, and
// no rule runs; a server that cannot be reached is a temporary failure.
TEST_F(ProcessMsgTest, LmtpHandOffSkipsQuotaAndRules) {
  smtpclient::testing::Peer peer("lmtp");
  vornfuncs::MustSetBool(ctx(), "LMTPDelivery", true);
  vornfuncs::MustSetString(ctx(), "LMTPHost", "127.0.0.1");
  vornfuncs::MustSetInt(ctx(), "LMTPPort", peer.port());
  SetQuotaMB("bob@ex.com", 1);
  std::filesystem::create_directories(Inbox("bob") + "/cur");
  std::ofstream(Inbox("bob") + "/cur/1700000000.0-big:2,")
      << std::string(2 << 20, 'x');
  SetGlobalRules({Rule("r", "and", {{"all"}}, {{"reject"}})});

  const Processed got =
      Process(Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com", "q1@mx.ex.com"));
  EXPECT_FALSE(got.outcome) << got.outcome.Text();
  auto session = peer.Session();
  EXPECT_THAT(std::string(session["c2s"]), HasSubstr("LHLO mx.ex.com\r\n"));
  ASSERT_EQ(session["messages"].size(), 1u);
  const auto& message = session["messages"][0];
  EXPECT_EQ(message["from"], kSender);
  EXPECT_EQ(message["rcpts"], nlohmann::json::array({"bob@ex.com"}));
  EXPECT_THAT(std::string(message["content"]),
              StartsWith("Return-Path: <alice@remote.test>\r\n"
                         "Envelope-to: bob@ex.com\r\nDelivery-date: "));
  EXPECT_THAT(std::string(message["content"]),
              HasSubstr("Subject: s\r\nMessage-ID: <q1@mx.ex.com>\r\n"));
  EXPECT_THAT(Lines(), ElementsAre("[SMTP queue MID=q1@mx.ex.com] => "
                                   "bob@ex.com local deliver OK"));
  EXPECT_THAT(NoticeRcpts(), IsEmpty());

  // Nothing listens on port 1: the hand-off fails and is retried.
  vornfuncs::MustSetInt(ctx(), "LMTPPort", 1);
  const Processed refused =
      Process(Queue("Subject: s\r\n\r\nHi\r\n", "carl@ex.com", "q2@mx.ex.com"));
  EXPECT_TRUE(commerr::Is(refused.outcome, vornerrors::ErrQueueDeliveryFailed))
      << refused.outcome.Text();
}

// The LMTP host's name gives two addresses, and the server refuses the
// greeting of the first connection (in maintenance): the message goes to
// the second address, once.
TEST_F(ProcessMsgTest, LmtpHandOffGoesOnToTheNextAddress) {
  if (!vorn::testing::NetnsDns::IsInside()) {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "a network namespace with a DNS server needs root";
    }
    vorn::testing::NetnsDns ns("vorn-lmtp",
                               {"--host-record=lmtp.ex.test,127.0.0.2",
                                "--host-record=lmtp.ex.test,127.0.0.3"},
                               "lmtp.ex.test");
    ASSERT_EQ(ns.Start(), "");
    ns.RunThisTestInside();
    return;
  }
  // One server on both addresses, whichever the resolver gives first.
  smtpclient::testing::Peer lmtp("lmtpaway", "127.0.0.2,127.0.0.3", 2424);
  vornfuncs::MustSetBool(ctx(), "LMTPDelivery", true);
  vornfuncs::MustSetString(ctx(), "LMTPHost", "lmtp.ex.test");
  vornfuncs::MustSetInt(ctx(), "LMTPPort", 2424);

  const Processed got =
      Process(Queue("Subject: s\r\n\r\nHi\r\n", "bob@ex.com", "q1@mx.ex.com"));
  EXPECT_FALSE(got.outcome) << got.outcome.Text();
  EXPECT_EQ(lmtp.Session()["c2s"], "");
  EXPECT_EQ(lmtp.Session()["messages"].size(), 1u);
  EXPECT_THAT(Lines(), ElementsAre("[SMTP queue MID=q1@mx.ex.com] => "
                                   "bob@ex.com local deliver OK"));
}

// Every failed local delivery names its cause in the journal. One that
// every attempt would meet again, the LMTP server's refusal of the message,
// is final and tells the sender; any other is tried again, a refused
// greeting or LHLO too (a server in maintenance, the port of an SMTP
// server).
TEST_F(ProcessMsgTest, FailuresNameTheirCauseAndThoseForGoodAreFinal) {
  smtpclient::testing::Peer peer("lmtp");
  smtpclient::testing::Peer greet554("greet554");
  smtpclient::testing::Peer smtp("plain");
  vornfuncs::MustSetBool(ctx(), "AllowNotifyExternalUsers", true);
  vornfuncs::MustSetString(ctx(), "LMTPHost", "127.0.0.1");
  const struct {
    const char* name;
    int lmtp_port;  // 0 stores into the mailbox
    std::string sender, rcpt, text;
    bool for_good;
    std::string line;  // after "=> <rcpt> local deliver "
  } cases[] = {
      {"a refusal for good of the LMTP server", peer.port(),
       "refuse@remote.test", "bob@ex.com", "Subject: s\r\n\r\nHi\r\n", true,
       "PERMANENT ERROR: 550 5.7.1 sender refused"},
      {"a refusal of the recipient", peer.port(), "norcpt@remote.test",
       "bob@ex.com", "Subject: s\r\n\r\nHi\r\n", true,
       "PERMANENT ERROR: 550 5.1.1 rejected at RCPT"},
      {"a refusal of the data", peer.port(), "nodata@remote.test", "bob@ex.com",
       "Subject: s\r\n\r\nHi\r\n", true,
       "PERMANENT ERROR: 550 5.1.1 <bob@ex.com> failed"},
      {"a refused greeting", greet554.port(), kSender, "bob@ex.com",
       "Subject: s\r\n\r\nHi\r\n", false, "FAIL: 554 5.3.2 no service here"},
      {"an SMTP server on the LMTP port", smtp.port(), kSender, "bob@ex.com",
       "Subject: s\r\n\r\nHi\r\n", false,
       "FAIL: 500 Error: command \"LHLO\" not recognized"},
      {"a refusal for now of the LMTP server", peer.port(), "later@remote.test",
       "bob@ex.com", "Subject: s\r\n\r\nHi\r\n", false,
       "FAIL: 451 4.3.0 try again later"},
      {"no user of the address", 0, kSender, "nobody@ex.com",
       "Subject: s\r\n\r\nHi\r\n", false, "FAIL: no user with this email"},
  };
  // The addressees of the notices queued so far.
  auto notices = [&] {
    std::vector<std::string> rcpts;
    for (const auto& queued : Queued()) {
      if (queued.item.SenderEmail.starts_with("delivery-daemon@")) {
        rcpts.push_back(queued.item.RcptEmail);
      }
    }
    return rcpts;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t noticed = notices().size();
    vornfuncs::MustSetBool(ctx(), "LMTPDelivery", c.lmtp_port != 0);
    vornfuncs::MustSetInt(ctx(), "LMTPPort", c.lmtp_port);
    const std::string id = fmt::format("q{}@mx.ex.com", ++n);
    const Processed got = Process(Queue(c.text, c.rcpt, id, c.sender));
    EXPECT_EQ(queue::classify(got.outcome),
              c.for_good ? queue::Outcome::kFinal : queue::Outcome::kTemporary)
        << got.outcome.Text();
    EXPECT_THAT(Lines(), ::testing::Contains(fmt::format(
                             "[SMTP queue MID={}] => {} local deliver {}", id,
                             c.rcpt, c.line)));
    const auto now = notices();
    ASSERT_EQ(now.size(), noticed + (c.for_good ? 1 : 0));
    if (c.for_good) {
      EXPECT_EQ(now.back(), c.sender);
    }
    EXPECT_THAT(Delivered("bob"), IsEmpty());
  }
}

// ex.com's storage keeps calendars: the maildir folders through the
// mailbox engine's test storage, which also says yes to calendars.
class CalendarRoadTest : public DeliveryFixture {
 protected:
  CalendarRoadTest() {
    storage_->actions["supports_calendars"] = [](vorntypes::Params) {
      return commerr::Result<std::any>(true);
    };
    EXPECT_FALSE(
        plugins::LoadPlugins(ctx(), {storage_, users_, queue_,
                                     std::make_shared<testing::FakePlugin<>>(
                                         "sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx(), {.MailDomain = "ex.com", .PluginName = "folderStorage"}));
  }
  std::shared_ptr<mbox::FolderStorage> storage_ =
      std::make_shared<mbox::FolderStorage>(env_.dir() + "/mail");
};

// The calendar address is no user of the user databases: neither the user
// lookup nor the quota checks apply to it, and nothing is stored in a
// mailbox.
TEST_F(CalendarRoadTest, CalendarAddressNeedsNoUser) {
  const Processed got =
      Process(Queue("Subject: reply\r\nContent-Type: text/plain\r\n\r\nHi\r\n",
                    "calendars@ex.com", "q1@mx.ex.com"));
  EXPECT_FALSE(got.outcome) << got.outcome.Text();
  EXPECT_THAT(Lines(), ElementsAre("[SMTP queue MID=q1@mx.ex.com] => "
                                   "calendars@ex.com receive calendar event "
                                   "reply OK"));
  EXPECT_THAT(Delivered("calendars"), IsEmpty());
  EXPECT_THAT(remote, IsEmpty());
}

// An attachment for the calendars that cannot be read never will be: its
// delivery ends at once, and the sender hears of it.
TEST_F(CalendarRoadTest, AnUnreadableInvitationFailsForGood) {
  const std::string head =
      "Subject: reply\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=invite.ics\r\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"content that does not decode",
       head + "Content-Transfer-Encoding: base64\r\n\r\n#not "
              "base64#\r\n--b--\r\n"},
      {"no calendar", head + "\r\nnot a calendar\r\n--b--\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("q{}@mx.ex.com", ++n);
    const Processed got = Process(Queue(c.text, "calendars@ex.com", id));
    EXPECT_TRUE(
        commerr::Is(got.outcome, vornerrors::ErrQueueLocalPermanentError))
        << got.outcome.Text();
    EXPECT_THAT(Lines(), ::testing::Contains(::testing::StartsWith(fmt::format(
                             "[SMTP queue MID={}] => calendars@ex.com local "
                             "deliver PERMANENT ERROR: ",
                             id))));
  }
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
