/*
 * Drives AddToQueue against a fake queue and a message store that counts how often it is
 * destroyed. The fixture puts a server name and the queue into a generation's context, and each
 * test alters the message, the store or the queue before the call. The tests then read the items
 * the queue kept: their Received headers, recipients and message pointer. Dates are checked
 * against the seconds between two clock readings around the call, and the failure tests also check
 * that the store is destroyed whatever the outcome.
 */
#include "lib/vornfuncs/add_to_queue.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornsettings/settings.h"
#include "plugins/smtpqueue/testing/fake_queue.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::vornfuncs {
namespace {

// Now by the clock the header's date is read from: time() reads a coarser
// one, which may still show the second before.
std::time_t Now() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

using smtpqueue::testing::FakeQueue;
using ::testing::AnyOfArray;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Strings = std::vector<std::string>;

// A message store of `content` that counts Destroy (which may fail).
class CountingMessage : public vorntypes::MessageReaderWriter {
 public:
  // Adds up over all calls in a test, so a test with several calls expects their sum.
  int destroyed = 0;
  commerr::Error destroy_failure;
  std::string content;

  commerr::Error Close() override { return {}; }
  commerr::Error Destroy() override {
    ++destroyed;
    return destroy_failure;
  }
  std::string FileName() override { return ""; }
  std::vector<std::string> GetFlags() override { return {}; }
  std::string Name() override { return ""; }
  vorntypes::Params& GetParams() override { return params_; }
  commerr::Error ReOpen() override { return {}; }
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    // TraceEnd takes this end-of-file error as an empty message, not as a failure; the fixture's
    // body, with no content set, goes this way.
    if (at_ >= content.size()) return commerr::Fail(commerr::ErrEOF);
    // copy stops at the end of the content, so a read may return fewer bytes than the buffer
    // holds.
    const size_t n = content.copy(buffer.data(), buffer.size(), at_);
    at_ += n;
    return n;
  }
  commerr::Result<std::string> ReadAll() override { return std::string(); }
  // The origin is ignored, which suits the one seek AddToQueue makes: offset 0 from the start.
  commerr::Result<int64_t> Seek(int64_t offset, int) override {
    at_ = static_cast<size_t>(offset);
    return offset;
  }
  void SetFlags(std::vector<std::string>) override {}
  commerr::Result<int64_t> Size() override { return 0; }
  commerr::Error Sync() override { return {}; }
  commerr::Result<size_t> Write(std::span<const char> data) override {
    return data.size();
  }

 private:
  vorntypes::Params params_;
  size_t at_ = 0;
};

// The server's local zone for one test: a fixed offset with minutes.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The dates a call made between `from` and `to` may carry, at a zone
// `offset_minutes` east of UTC shown as `zone`.
Strings DatesBetween(std::time_t from, std::time_t to, int offset_minutes,
                     const std::string& zone) {
  Strings dates;
  // Both ends count: a call that starts at second 100 and ends at 101 may carry either date, so a
  // tick during the call does not fail the test.
  for (std::time_t t = from; t <= to; ++t) {
    // Shifting the time and formatting it as UTC gives the local clock reading without using TZ:
    // 210 minutes add 12600 seconds. This keeps the expected date independent of the zone code
    // under test.
    std::time_t shifted = t + offset_minutes * 60;
    std::tm utc{};
    ::gmtime_r(&shifted, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S ", &utc);
    dates.push_back(text + zone);
  }
  return dates;
}

class AddToQueueTest : public ::testing::Test {
 protected:
  AddToQueueTest() {
    // Set returns an Error, which is false on success.
    EXPECT_FALSE(vornsettings::FromContext(ctx).Srv.ServerName.Set(
        ctx, "mx.example.com"));
    vorntypes::CtxValues(ctx).SetQueue(queue);
    msg.ReaderWriter = body;
  }

  testing::Generation gen;
  // Refers into gen, so gen has to be declared before it.
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<FakeQueue> queue = std::make_shared<FakeQueue>("fakeQ");
  std::shared_ptr<CountingMessage> body = std::make_shared<CountingMessage>();
  vorntypes::QueueMessage msg{
      .IP = "192.0.2.10",
      .Helo = "client.example.org",
      .SenderEmail = "from@example.org",
      .Recipients = {"a@example.com", "b@example.com", "c@example.com"},
      .ID = "0123456789abcdef0123456789abcdef@mx"};
};

TEST_F(AddToQueueTest, OneItemPerRecipientWithItsReceivedHeader) {
  // POSIX counts TZ offsets west of UTC as positive, so -3:30 is three and a half hours east,
  // shown as +0330.
  LocalZone zone("<+0330>-3:30");
  std::time_t before = Now();
  ASSERT_FALSE(AddToQueue(ctx, msg));
  std::time_t after = Now();

  ASSERT_THAT(queue->items, SizeIs(3));
  std::string date;
  for (size_t i = 0; i < 3; ++i) {
    const auto& added = queue->items[i];
    EXPECT_EQ(added.item.RcptEmail, msg.Recipients[i]);
    // The queue is handed the caller's own message by pointer, not a copy.
    EXPECT_EQ(added.message, &msg);
    std::string head = fmt::format(
        "Received: from [192.0.2.10] (helo=client.example.org)\r\n"
        "\tby mx.example.com (Vorn mail server) with ESMTP\r\n"
        "\t(envelope-from <from@example.org>)\r\n"
        "\tid 0123456789abcdef0123456789abcdef@mx\r\n"
        "\tfor {}; ",
        msg.Recipients[i]);
    ASSERT_TRUE(added.header.starts_with(head)) << added.header;
    ASSERT_TRUE(added.header.ends_with("\r\n"));
    // The 2 leaves out the closing CR LF, so only the date remains.
    std::string this_date =
        added.header.substr(head.size(), added.header.size() - head.size() - 2);
    EXPECT_THAT(this_date,
                AnyOfArray(DatesBetween(before, after, 210, "+0330")));
    if (i > 0) {
      EXPECT_EQ(this_date, date) << "one date for all recipients";
    }
    date = this_date;
  }
  EXPECT_EQ(body->destroyed, 1);
}

TEST_F(AddToQueueTest, TlsEmptySenderAndAZoneWestOfUTC) {
  // Five hours west is a positive 5 here and -300 minutes in DatesBetween.
  LocalZone zone("<-05>5");
  msg.TLS = true;
  msg.SenderEmail = "";
  msg.Recipients = {"a@example.com"};
  std::time_t before = Now();
  ASSERT_FALSE(AddToQueue(ctx, msg));
  std::time_t after = Now();
  ASSERT_THAT(queue->items, SizeIs(1));
  const std::string& header = queue->items[0].header;
  EXPECT_THAT(header, HasSubstr(" with ESMTPS\r\n\t(envelope-from <>)\r\n"));
  // The 4 is the "; " before the date and the CR LF after it. With "; " at 200 in a header of 235
  // characters, the date is the 31 characters from 202 to 232.
  EXPECT_THAT(header.substr(header.find("; ") + 2,
                            header.size() - header.find("; ") - 4),
              AnyOfArray(DatesBetween(before, after, -300, "-0500")));
}

TEST_F(AddToQueueTest, ClientTextsCannotAddHeaderLines) {
  msg.Helo = "evil\r\nX-Injected: 1";
  // The tab and the 0x7F byte are dropped along with CR and LF.
  msg.SenderEmail = "a@b\r\n\tX-Other: 2\x7f";
  msg.Recipients = {"c@d\rX-Third: 3"};
  ASSERT_FALSE(AddToQueue(ctx, msg));
  ASSERT_THAT(queue->items, SizeIs(1));
  const std::string& header = queue->items[0].header;
  EXPECT_THAT(header, HasSubstr("(helo=evilX-Injected: 1)\r\n"));
  EXPECT_THAT(header, HasSubstr("(envelope-from <a@bX-Other: 2>)\r\n"));
  EXPECT_THAT(header, HasSubstr("\tfor c@dX-Third: 3; "));
  size_t line_ends = 0;
  for (size_t at = 0; (at = header.find('\n', at)) != std::string::npos; ++at) {
    ++line_ends;
  }
  // Four breaks fold the field and one ends it; a break let through from the client would make
  // six.
  EXPECT_EQ(line_ends, 5u);
  // The queue gets the recipient as it was given.
  EXPECT_EQ(queue->items[0].item.RcptEmail, "c@d\rX-Third: 3");
}

// A message whose first line begins with a blank gets an empty line after
// the trace field, which that line would otherwise continue; any other
// message follows the field at once.
TEST_F(AddToQueueTest, AFirstLineOfABlankDoesNotContinueTheTraceField) {
  const struct {
    std::string content;
    bool empty_line;
  } cases[] = {
      {" folded first\r\nSubject: x\r\n\r\nbody", true},
      {"\tfolded first\r\n", true},
      {"Subject: x\r\n\r\nbody", false},
      {"hello\r\n", false},
      {"", false},
  };
  msg.Recipients = {"a@example.com"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    queue->items.clear();
    // The same store serves every case, and its read position stays where the last call left it,
    // so the cases also rely on TraceEnd seeking to the start before it reads.
    body->content = c.content;
    ASSERT_FALSE(AddToQueue(ctx, msg));
    ASSERT_THAT(queue->items, SizeIs(1));
    const std::string& header = queue->items[0].header;
    EXPECT_EQ(header.ends_with("\r\n\r\n"), c.empty_line) << header;
    EXPECT_TRUE(header.ends_with("\r\n"));
  }
}

TEST_F(AddToQueueTest, AFailureStopsAndRemovesTheItemsOfTheMessage) {
  // An item of another message stays.
  vorntypes::QueueMessage other = msg;
  other.ID = "other@mx";
  // A store of its own, so that body counts only the call for msg.
  other.ReaderWriter = std::make_shared<CountingMessage>();
  // The same address as the first recipient of msg: only the message ID keeps this item from being
  // removed with the others.
  other.Recipients = {"a@example.com"};
  ASSERT_FALSE(AddToQueue(ctx, other));

  queue->fail_adds = {3};  // the second recipient of `msg`
  commerr::Error err = AddToQueue(ctx, msg);
  ASSERT_TRUE(err);
  EXPECT_TRUE(commerr::Is(err, queue->failure));
  EXPECT_TRUE(commerr::IsTracedError(err));
  EXPECT_EQ(queue->add_calls, 3) << "the third recipient is not tried";
  ASSERT_THAT(queue->items, SizeIs(1));
  EXPECT_EQ(queue->items[0].item.MessageId, "other@mx");
  EXPECT_EQ(body->destroyed, 1);
}

TEST_F(AddToQueueTest, NoRecipientsQueuesNothingAndDestroysTheMessage) {
  // With no recipients QueueEach returns before it looks for a queue, yet AddToQueue still
  // destroys the message.
  msg.Recipients.clear();
  EXPECT_FALSE(AddToQueue(ctx, msg));
  EXPECT_EQ(queue->add_calls, 0);
  EXPECT_EQ(body->destroyed, 1);
}

TEST_F(AddToQueueTest, OtherFailures) {
  // A failed Destroy is only a debug line.
  body->destroy_failure = commerr::New("buffer gone");
  testing::JournalCapture journal;
  EXPECT_FALSE(AddToQueue(ctx, msg));
  // Exactly one line: the failed Destroy does not turn a queued message into an error.
  ASSERT_THAT(journal.lines(), SizeIs(1));
  EXPECT_THAT(journal.lines()[0].second, HasSubstr("[DEBUG] buffer gone"));

  // The server name cannot be read.
  queue->items.clear();
  // The name is read inside the recipient loop, before the add, so the first recipient fails with
  // nothing queued.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "ServerName";
  };
  EXPECT_TRUE(AddToQueue(ctx, msg));
  EXPECT_THAT(queue->items, IsEmpty());

  // A generation without a queue.
  gen.db->fail_read_when = nullptr;
  vorntypes::CtxValues(ctx).SetQueue(nullptr);
  commerr::Error err = AddToQueue(ctx, msg);
  // The error is traced on its way up, so the trace is removed before the texts are compared.
  EXPECT_EQ(commerr::UnTrace(err).Text(), "no queue exists");
  // One for each of the three calls, the two failed ones included.
  EXPECT_EQ(body->destroyed, 3);
}

}  // namespace
}  // namespace vorn::vornfuncs
