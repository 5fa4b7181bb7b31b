/*
 * Drives the notices through fake storage, queue and settings and looks at what the queue received
 * and what the journal logged. The cases go from notices that are sent, through those that are
 * held back without an error, to failures that must reach the caller. One fixture serves all cases
 * of a test, so queued items and journal lines pile up unless a case clears them or uses its own
 * message ID.
 */
#include "notify/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/rfc2047.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "migration/migration.h"
#include "plugins/loader.h"
#include "plugins/smtpqueue/testing/fake_queue.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::notify {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// One queued notice as the queue received it.
struct Queued {
  std::string envelope_sender;
  std::string rcpt;
  std::string ip;
  std::map<std::string, std::string> header;  // names as written
  std::string body;                           // decoded
};

// Takes the envelope from the queue item and splits the text at the first blank line. This is a
// parser for the notices' simple form, not for mail in general.
Queued Parse(const smtpqueue::testing::FakeQueue::Added& added) {
  Queued q{added.item.SenderEmail, added.item.RcptEmail, added.item.Ip, {}, ""};
  const std::string& text = added.text;
  size_t end = text.find("\r\n\r\n");
  std::string head = text.substr(0, end);
  for (size_t pos = 0; pos <= head.size();) {
    size_t nl = head.find("\r\n", pos);
    // The last header line has no CRLF left inside `head`; setting `nl` to the end takes it whole
    // and pushes `pos` past the end, which stops the loop.
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    size_t colon = line.find(": ");
    // A line without ": " is skipped, so a folded field keeps only its first line, and a repeated
    // name keeps its last value.
    if (colon != std::string::npos) {
      q.header[line.substr(0, colon)] = line.substr(colon + 2);
    }
    pos = nl + 2;
  }
  std::string b64;
  // The four skipped characters are the blank line's CRLFCRLF. Line breaks inside the base64 text
  // are removed before decoding.
  for (char c : text.substr(end + 4)) {
    if (c != '\r' && c != '\n') b64 += c;
  }
  // A body that does not decode becomes a marker, so it fails as a readable mismatch and not by
  // accessing an empty result.
  q.body = helpers::Base64Decode(b64).value_or("<bad base64>");
  return q;
}

// Sets up a single local domain, example.test, with external notices off. Tests that need them
// call MustSetBool themselves.
class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    // The store answers that it supports calendars, which is the setup for the cases with calendar
    // addresses.
    store->actions["supports_calendars"] = [](vorntypes::Params) {
      return std::any(true);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {store, queue,
              std::make_shared<vorn::testing::FakePlugin<>>("udb",
                                                            vorntypes::kUserDB),
              std::make_shared<vorn::testing::FakePlugin<>>(
                  "sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "example.test", .PluginName = "store"}));
    vornfuncs::MustSetString(ctx, "ServerName", "mx.example.test");
    vornfuncs::MustSetBool(ctx, "AllowNotifyExternalUsers", false);
    vorntypes::CtxValues(ctx).SetQueue(queue);
    // Send logs its "queued ..." line only in debug mode, and the tests compare that line.
    vorntypes::CtxValues(ctx).Debug = true;
  }

  vorn::testing::JournalCapture journal;
  testing::Generation gen;
  // Refers into `gen`, which must therefore be declared before it.
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<vorn::testing::FakeMailstorage> store =
      std::make_shared<vorn::testing::FakeMailstorage>("store");
  std::shared_ptr<smtpqueue::testing::FakeQueue> queue =
      std::make_shared<smtpqueue::testing::FakeQueue>("queue");
};

using Op =
    std::function<commerr::Error(notification&, const context::Context&)>;

// The wrappers give the methods, whose parameters differ, one signature, so that a table row can
// name the notice to send.
const Op kMboxFull = [](notification& n, const context::Context& ctx) {
  return n.DeliveryMboxFull(ctx);
};
const Op kQuota85 = [](notification& n, const context::Context& ctx) {
  return n.DeliveryYourMboxQuotaThreshold(ctx, 85);
};
// The server and the message must turn up word for word in the expected body of the "remote
// refusal" case.
const Op kRemote = [](notification& n, const context::Context& ctx) {
  return n.DeliveryRemoteSrvFail(ctx, "mx.ext.example [192.0.2.1]",
                                 "(550) 5.1.1 no such user");
};
// "451 later" is missing from the expected body, and the body is compared exactly, so the case
// also shows that the last error is not disclosed.
const Op kRetryExceeded = [](notification& n, const context::Context& ctx) {
  return n.DeliveryRetryExceeded(ctx, "451 later");
};
const Op kRetryThreshold = [](notification& n, const context::Context& ctx) {
  return n.DeliveryRetryThreshold(ctx, "451 later");
};

// Covers the five kinds of notice with the whole text of each. Mixed-case domains in some rows
// show that the parties keep their spelling, while the envelope sender uses the configured one.
TEST_F(NotifyTest, EachNoticeReachesItsAddresseeWithItsTexts) {
  struct Case {
    std::string name;
    Op op;
    std::string sender, rcpt;
    // `to` is the expected addressee, `envelope` the envelope sender, and `debug` the log line
    // without its message prefix.
    std::string to, envelope, subject, body, debug;
  };
  const Case cases[] = {
      {"mailbox full", kMboxFull, "a@example.test", "b@Example.test",
       "a@example.test", "delivery-daemon@example.test",
       "Ошибка доставки письма. Ящик получателя полон.",
       "Письмо не было доставлено по причине превышения квоты почтового "
       "ящика получателя.\nID письма: m1\nОтправитель: a@example.test\n"
       "Получатель: b@Example.test\n",
       "queued mbox_full notify to sender: a@example.test"},
      // The owner gets it although the sender is external and external
      // notices are off.
      {"quota", kQuota85, "x@ext.example", "owner@example.test",
       "owner@example.test", "delivery-daemon@example.test",
       "Ящик заполнен на 85%", "Ваш почтовый ящик заполнен на 85%.",
       "queued your_mbox_full notify to rcpt: owner@example.test"},
      {"remote refusal", kRemote, "a@EXAMPLE.test", "r@ext.example",
       "a@EXAMPLE.test", "delivery-daemon@example.test",
       "Ошибка доставки письма. Ошибка сервера получателя.",
       "Письмо не было принято сервером получателя.\nID письма: m1\n"
       "Отправитель: a@EXAMPLE.test\nПолучатель: r@ext.example\n"
       "Сервер получателя: mx.ext.example [192.0.2.1]\n"
       "Сообщение сервера получателя: (550) 5.1.1 no such user\n",
       "queued remote_server_fail notify to sender: a@EXAMPLE.test"},
      {"retries exhausted", kRetryExceeded, "a@example.test", "r@ext.example",
       "a@example.test", "delivery-daemon@example.test",
       "Ошибка доставки письма. Исчерпан лимит попыток доставки.",
       "Было предпринято несколько попыток доставки письма. Лимит количества "
       "попыток исчерпан.\nID письма: m1\nОтправитель: a@example.test\n"
       "Получатель: r@ext.example\n",
       "queued retry_exceeded notify to sender: a@example.test"},
      {"retry threshold", kRetryThreshold, "a@example.test", "r@ext.example",
       "a@example.test", "delivery-daemon@example.test",
       "Ошибка доставки письма.",
       "Было предпринято несколько попыток доставки письма. Почтовый сервер "
       "будет продолжать\nпопытки доставки.\n\nID письма: m1\n"
       "Отправитель: a@example.test\nПолучатель: r@ext.example\n",
       "queued retry_threshold notify to sender: a@example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that exactly one item must be there afterwards.
    queue->items.clear();
    notification n{"m1", c.sender, c.rcpt};
    commerr::Error err = c.op(n, ctx);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(queue->items.size(), 1u);
    const Queued q = Parse(queue->items[0]);
    EXPECT_EQ(q.rcpt, c.to);
    EXPECT_EQ(q.envelope_sender, c.envelope);
    EXPECT_EQ(q.ip, "127.0.0.1");
    // The notice names its addressee as From; the daemon shows only in the envelope.
    EXPECT_EQ(q.header.at("From"), c.to);
    // To names the other party: the recipient in a sender notice, the original sender in the quota
    // notice, where c.to is the owner.
    EXPECT_EQ(q.header.at("To"), c.to == c.sender ? c.rcpt : c.sender);
    EXPECT_EQ(helpers::DecodeRFC2047(q.header.at("Subject")), c.subject);
    EXPECT_EQ(q.header.at("Content-Transfer-Encoding"), "base64");
    EXPECT_EQ(q.body, c.body);
    // 6 is the syslog priority for information. Lines of earlier cases are still in the journal,
    // so the line is searched for and not expected alone.
    EXPECT_THAT(journal.lines(),
                Contains(Pair(6, "[SMTP queue MID=m1] " + c.debug)));
  }
}

// Each row must end with no error and an empty queue; a caller cannot tell these from a notice
// that was sent.
TEST_F(NotifyTest, NoticesThatAreNotSent) {
  // Makes virt.example the virtual domain of example.test. It takes effect only with the migration
  // mode switched on below.
  ASSERT_FALSE(migration::SetSettings(ctx, "example.test", "virt.example", {},
                                      {"old.example.org"}));
  vornfuncs::MustSetBool(ctx, "MigrationMode", true);
  struct Case {
    std::string name;
    Op op;
    std::string sender, rcpt;
    bool allow_external;
  };
  // External notices are allowed in every row but the one that tests the switch, so that the
  // switch cannot be what holds the other notices back.
  const Case cases[] = {
      // Notices never cause notices, whatever the domain of the daemon.
      {"about a notice", kMboxFull, "delivery-daemon@example.test",
       "b@example.test", true},
      {"quota about a notice", kQuota85, "Delivery-Daemon@EXAMPLE.test",
       "b@example.test", true},
      {"about a foreign notice", kRemote, "delivery-daemon@ext.example",
       "b@example.test", true},
      {"about an unrouted notice", kRetryExceeded, "delivery-daemon@",
       "b@ext.example", true},
      {"empty sender", kRetryThreshold, "", "b@example.test", true},
      {"empty sender, quota", kQuota85, " ", "b@example.test", true},
      {"external sender, external notices off", kMboxFull, "x@ext.example",
       "b@example.test", false},
      {"placeholder sender", kRemote, "Not-Exist-Sender@vorn.invalid",
       "b@example.test", true},
      {"calendar address", kMboxFull, "calendars@example.test",
       "b@example.test", true},
      {"calendar address, quota", kQuota85, "b@example.test",
       "calendars@example.test", true},
      {"migration virtual domain", kRetryExceeded, "x@virt.example",
       "b@example.test", true},
      {"migration virtual domain, quota", kQuota85, "x@virt.example",
       "b@example.test", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornfuncs::MustSetBool(ctx, "AllowNotifyExternalUsers", c.allow_external);
    notification n{"m1", c.sender, c.rcpt};
    commerr::Error err = c.op(n, ctx);
    EXPECT_FALSE(err) << err.Text();
    // The queue is not cleared between rows, so one notice that slips through fails the later rows
    // as well.
    EXPECT_THAT(queue->items, IsEmpty());
  }
  // The placeholder sender's recipient is still told that the mailbox fills.
  notification n{"m1", "not-exist-sender@vorn.invalid", "b@example.test"};
  // The same kind of sender stopped a sender notice in the table above; here the addressee is the
  // owner, so that check does not apply.
  ASSERT_FALSE(n.DeliveryYourMboxQuotaThreshold(ctx, 90));
  // Counts on the queue still being empty after the loop.
  ASSERT_EQ(queue->items.size(), 1u);
  EXPECT_EQ(queue->items[0].item.RcptEmail, "b@example.test");
}

TEST_F(NotifyTest, ExternalAddressees) {
  vornfuncs::MustSetBool(ctx, "AllowNotifyExternalUsers", true);
  {
    SCOPED_TRACE("sent from the recipient's local domain");
    // The sender's domain is not local, so FromDomain moves on to the recipient's, which supplies
    // the daemon's address.
    notification n{"m1", "x@ext.example", "b@example.test"};
    ASSERT_FALSE(n.DeliveryMboxFull(ctx));
    ASSERT_EQ(queue->items.size(), 1u);
    EXPECT_EQ(queue->items[0].item.RcptEmail, "x@ext.example");
    EXPECT_EQ(queue->items[0].item.SenderEmail, "delivery-daemon@example.test");
  }
  {
    SCOPED_TRACE("neither party local: dropped with a warning");
    queue->items.clear();
    // External notices are still allowed here, so it is the lack of a local domain that drops the
    // notice.
    notification n{"m2", "x@ext.example", "y@other.example"};
    commerr::Error err = n.DeliveryRetryExceeded(ctx, "451 later");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_THAT(queue->items, IsEmpty());
    // 4 is the syslog priority for a warning. The fresh ID m2 keeps this line apart from those of
    // the other blocks.
    EXPECT_THAT(journal.lines(),
                Contains(Pair(4, HasSubstr("[SMTP queue MID=m2] notice to "
                                           "x@ext.example dropped"))));
  }
  {
    SCOPED_TRACE("external notices off: dropped, no line says it queued");
    vornfuncs::MustSetBool(ctx, "AllowNotifyExternalUsers", false);
    // The recipient is local, so a domain to send from exists and only the switch can stop the
    // notice.
    notification n{"m3", "x@ext.example", "b@example.test"};
    ASSERT_FALSE(n.DeliveryMboxFull(ctx));
    EXPECT_THAT(queue->items, IsEmpty());
    // The first block did log a "queued" line under m1, so the search has to be limited to m3.
    EXPECT_THAT(
        journal.lines(),
        Not(Contains(Pair(6, HasSubstr("[SMTP queue MID=m3] queued")))));
  }
}

TEST_F(NotifyTest, Failures) {
  {
    SCOPED_TRACE("a sender without @");
    // "nobody" passes the checks in Send, as it is neither empty nor a daemon address, and is
    // refused in add2queue.
    notification n{"m1", "nobody", "b@example.test"};
    commerr::Error err = n.DeliveryMboxFull(ctx);
    EXPECT_THAT(err.Text(), HasSubstr("invalid sender"));
  }
  {
    SCOPED_TRACE("a quota notice of a recipient without @... or none");
    notification n{"m1", "a@example.test", ""};
    commerr::Error err = n.DeliveryYourMboxQuotaThreshold(ctx, 85);
    EXPECT_THAT(err.Text(), HasSubstr("empty sender"));
  }
  {
    SCOPED_TRACE("the queue refuses");
    // Picks the very next add by its number, counted from the calls so far, so the block does not
    // depend on what ran before it.
    queue->fail_adds = {queue->add_calls + 1};
    notification n{"m1", "a@example.test", "b@example.test"};
    commerr::Error err = n.DeliveryMboxFull(ctx);
    EXPECT_THAT(err.Text(), HasSubstr("queue is full"));
  }
  {
    SCOPED_TRACE("the calendar test fails");
    // Fails the read of this one key. The calendar check must then return the error rather than
    // take the address for an ordinary sender.
    gen.db->fail_read_when = [](const std::string& key) {
      return key == "CalSenderLP";
    };
    notification n{"m1", "calendars@example.test", "b@example.test"};
    EXPECT_TRUE(n.DeliveryMboxFull(ctx));
    // Ends the simulated failure, so that later reads of the settings work again.
    gen.db->fail_read_when = nullptr;
  }
  // After all four failures nothing may be left in the queue.
  EXPECT_THAT(queue->items, IsEmpty());
}

}  // namespace
}  // namespace vorn::notify
