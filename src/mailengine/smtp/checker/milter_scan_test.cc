/*
 * Runs MilterScan against a scripted milter, with a temporary queue to supply the buffer for a
 * rebuilt message. The tests cover the ways a scan can end: changed, accepted as it was, refused,
 * milter out of reach, scan off and no buffer to be had. Most look at the journal as well as the
 * result, since several of these endings return the same default result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/helpers/bytes_rw.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/checker/checker.h"
#include "plugins/smtpqueue/testing/temp_queue.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"
#include "testing/test_milter.h"

namespace vorn::smtp::checker {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;
using json = nlohmann::json;
using smtpqueue::testing::TempQueue;

// The byte that is not UTF-8, the empty line within the body and the line starting with a dot must
// all come through a rebuild unaltered.
constexpr char kMessage[] =
    "From: s@example.org\r\n"
    "Subject: hi\r\n"
    "\r\n"
    "body \xff bytes\r\n"
    "\r\n"
    ".line\r\n";

class MilterScanTest : public ::testing::Test {
 protected:
  MilterScanTest() {
    env_.values().SetQueue(queue_);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. The setting's Set() gives an error that is false on success.
    EXPECT_FALSE(vornsettings::FromContext(env_.ctx())
                     .SpamAV.MilterScan.Set(env_.ctx(), true));
  }
  void UseMilter(const std::string& addr) {
    const auto& s = vornsettings::FromContext(env_.ctx());
    ASSERT_FALSE(s.SpamAV.MilterHostPort.Set(env_.ctx(), addr));
    ASSERT_FALSE(s.SpamAV.MilterNetTimeout.Set(env_.ctx(), 5));
  }
  commerr::Result<ScanResult> Scan() {
    return ch_.MilterScan(env_.ctx(), "s@example.org", rcpts_, *message_);
  }

  // Declared before message_, whose initializer already uses this context; members are built in
  // the order they are declared.
  vorn::testing::SqliteSettingsEnv env_{true};
  std::shared_ptr<TempQueue> queue_ = std::make_shared<TempQueue>();
  checker ch_ = New("s1", "192.0.2.7", 40000, "client.example", "", "");
  std::vector<std::string> rcpts_{"a@example.com", "b@example.com"};
  std::shared_ptr<MessageReaderWriter> message_ =
      helpers::NewBytesReaderWriter(env_.ctx(), kMessage);
};

TEST_F(MilterScanTest, AddedHeaderRebuildsTheMessage) {
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"addheader", "X-Scan", "clean"}})}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  vorn::testing::JournalCapture journal;
  auto res = Scan();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->accepted);
  ASSERT_TRUE(res->replacement);
  // MilterScan leaves the buffer's position at the end of what it wrote, so reading without this
  // would give nothing.
  ASSERT_FALSE(res->replacement->Seek(0, vorntypes::kSeekStart).error());
  auto text = res->replacement->ReadAll();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "From: s@example.org\r\nSubject: hi\r\nX-Scan: clean\r\n\r\n"
            "body \xff bytes\r\n\r\n.line\r\n");
  const std::string prefix =
      "[Milter scanner] (from: [s@example.org] to: [a@example.com, "
      "b@example.com]) ";
  EXPECT_THAT(journal.lines(), Contains(Pair(6, prefix + "response: ")));
  EXPECT_THAT(journal.lines(),
              Contains(Pair(6, prefix + "add headers: X-Scan")));
  // The milter saw the session's client, not only its ID.
  auto steps = milter.Steps();
  // An ASSERT, since indexing an empty list below would be undefined.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0].step, "connect");
  EXPECT_EQ(steps[0].args[2], "192.0.2.7");
}

TEST_F(MilterScanTest, AcceptWithoutChangesKeepsTheMessage) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  auto res = Scan();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->accepted);
  EXPECT_FALSE(res->replacement);
  // With no change asked for, the scan returns before it asks the queue for a buffer.
  EXPECT_TRUE(queue_->temps.empty());
}

TEST_F(MilterScanTest, RefusingVerdictsAreNotAccepted) {
  for (const char* answer : {"reject", "discard", "tempfail"}) {
    // Every verdict gets a new milter, so its address has to be set again each time round.
    vorn::testing::TestMilter milter(json{{"eom", answer}});
    ASSERT_EQ(milter.error(), "");
    UseMilter(milter.addr());
    vorn::testing::JournalCapture journal;
    auto res = Scan();
    ASSERT_TRUE(res) << answer << res.error().Text();
    EXPECT_FALSE(res->accepted) << answer;
    EXPECT_FALSE(res->replacement);
    EXPECT_THAT(journal.lines(),
                Contains(Pair(4, HasSubstr("]) was not accepted."))))
        << answer;
  }
}

TEST_F(MilterScanTest, UnreachableMilterLetsTheMessageThrough) {
  // Nothing is expected to listen on port 1, so the connection fails and the scan ends in its
  // lenient branch.
  UseMilter("127.0.0.1:1");
  vorn::testing::JournalCapture journal;
  auto res = Scan();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(res->accepted);
  EXPECT_FALSE(res->replacement);
  EXPECT_THAT(journal.lines(),
              Contains(Pair(4, HasSubstr("[DEBUG] milter engine failed: "))));
  // The message must still be there in full, as it is destroyed only on the way to a replacement.
  ASSERT_TRUE(message_->Seek(0, vorntypes::kSeekStart));
  auto text = message_->ReadAll();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kMessage);
}

TEST_F(MilterScanTest, ScanOffAsksNoMilter) {
  ASSERT_FALSE(vornsettings::FromContext(env_.ctx())
                   .SpamAV.MilterScan.Set(env_.ctx(), false));
  // An address that would fail if tried: the empty journal shows that no attempt was made, for a
  // failed one leaves a [DEBUG] line.
  UseMilter("127.0.0.1:1");
  vorn::testing::JournalCapture journal;
  auto res = Scan();
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->accepted);
  EXPECT_THAT(journal.lines(), ::testing::IsEmpty());
}

TEST_F(MilterScanTest, NoNewBufferIsAnError) {
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"addheader", "X-Scan", "clean"}})}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  // The milter answers and asks for a header, but the queue refuses the buffer. Unlike a milter
  // failure this is returned as an error, so the requested change is not silently lost.
  queue_->fail = true;
  auto res = Scan();
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Text(), HasSubstr("disk full"));
}

}  // namespace
}  // namespace vorn::smtp::checker
