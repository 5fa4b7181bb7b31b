/*
 * Drives the content check of DATA against a scripted milter and compares the verdict, the
 * replacement message and what the milter was told. The fixture holds the settings environment, a
 * temporary queue, one session and one message, and its Data() hands the last two to the session's
 * validator. A test starts its TestMilter first, because UseMilter needs its address, and calls
 * Data() after that. No SMTP dialogue takes place: the session is filled in by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/session.h"
#include "plugins/smtpqueue/testing/temp_queue.h"
#include "testing/sqlite_settings_env.h"
#include "testing/test_milter.h"

namespace vorn::smtp::session {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr char kMessage[] = "Subject: hi\r\n\r\nbody\r\n";

// A session after the sender checks, whose connection is never used.
std::unique_ptr<Session> ReadySession() {
  // Session needs a connection to be built; one end of a socket pair serves, and the other can be
  // closed at once.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  auto s = std::make_unique<Session>(net::NewTcpConn(fds[0]), false);
  s->Sid = "s1";
  s->SenderIP = "192.0.2.7";
  s->SenderPort = 40123;
  s->HeloHost = "client.example";
  s->Sender = "s@example.org";
  s->Recipients.Add("a@example.com");
  return s;
}

class DataTest : public ::testing::Test {
 protected:
  DataTest() {
    env_.values().SetQueue(queue_);
    const auto& s = vornsettings::FromContext(env_.ctx());
    // Set returns an error that is false when there is none, so EXPECT_FALSE means the setting was
    // stored.
    EXPECT_FALSE(s.SpamAV.MilterScan.Set(env_.ctx(), true));
    EXPECT_FALSE(s.SpamAV.MilterNetTimeout.Set(env_.ctx(), 5));
  }
  void UseMilter(const std::string& addr) {
    ASSERT_FALSE(vornsettings::FromContext(env_.ctx())
                     .SpamAV.MilterHostPort.Set(env_.ctx(), addr));
  }
  DataResult Data() {
    return session_->validator_.Data(env_.ctx(), *message_, *session_);
  }

  // Declared first because message_ is initialised from env_.ctx(); members are built in this
  // order and destroyed in reverse, so the environment outlives the session and the message.
  vorn::testing::SqliteSettingsEnv env_{false};
  std::shared_ptr<smtpqueue::testing::TempQueue> queue_ =
      std::make_shared<smtpqueue::testing::TempQueue>();
  std::unique_ptr<Session> session_ = ReadySession();
  std::shared_ptr<vorntypes::MessageReaderWriter> message_ =
      helpers::NewBytesReaderWriter(env_.ctx(), kMessage);
};

TEST_F(DataTest, VerdictsOfTheScan) {
  struct Case {
    const char* name;
    json script;
    const Error* want;
    // The replacement's text; nullptr: none.
    const char* replacement;
  } cases[] = {
      {"accept", json::object(), &ErrValidateOK, nullptr},
      {"accept with a header",
       json{{"eom_actions", json::array({{"addheader", "X-Scan", "clean"}})}},
       &ErrValidateOK, "Subject: hi\r\nX-Scan: clean\r\n\r\nbody\r\n"},
      {"reject", json{{"eom", "reject"}}, &ErrValidateMilterScanDiscard,
       nullptr},
      {"discard", json{{"eom", "discard"}}, &ErrValidateMilterScanDiscard,
       nullptr},
      {"tempfail", json{{"eom", "tempfail"}}, &ErrValidateMilterScanDiscard,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorn::testing::TestMilter milter(c.script);
    ASSERT_EQ(milter.error(), "");
    UseMilter(milter.addr());
    // A fresh message for each case, so that none depends on where the scan before it left the
    // reader.
    message_ = helpers::NewBytesReaderWriter(env_.ctx(), kMessage);
    auto [replacement, err] = Data();
    EXPECT_TRUE(commerr::Is(err, *c.want)) << err.Text();
    if (!c.replacement) {
      EXPECT_FALSE(replacement);
      continue;
    }
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->Seek(0, vorntypes::kSeekStart));
    auto text = replacement->ReadAll();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.replacement);
  }
}

// The milter hears of the session's client, HELO name, sender and
// recipients.
TEST_F(DataTest, TheMilterIsToldAboutTheSession) {
  vorn::testing::TestMilter milter;
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  session_->Recipients.Add("b@example.com");
  ASSERT_TRUE(commerr::Is(Data().err, ErrValidateOK));
  std::map<std::string, json> first;
  std::vector<std::string> rcpts;
  // emplace keeps the arguments of the first step of each name. That would lose the second
  // recipient, since each has a rcpt step of its own, so those are gathered apart.
  for (const auto& step : milter.Steps()) {
    first.emplace(step.step, step.args);
    if (step.step == "rcpt") rcpts.push_back(step.args[0]);
  }
  EXPECT_EQ(first["connect"], json({"[192.0.2.7]", "4", "192.0.2.7", 40123}));
  EXPECT_EQ(first["helo"], json({"client.example"}));
  EXPECT_EQ(first["mail"], json({"<s@example.org>"}));
  std::sort(rcpts.begin(), rcpts.end());
  EXPECT_THAT(rcpts, ElementsAre("a@example.com", "b@example.com"));
}

TEST_F(DataTest, AFailedRebuildIsAnError) {
  vorn::testing::TestMilter milter(
      json{{"eom_actions", json::array({{"addheader", "X-Scan", "clean"}})}});
  ASSERT_EQ(milter.error(), "");
  UseMilter(milter.addr());
  // The added header forces a new message to be built, and the failing queue breaks that step. The
  // result must be neither an acceptance, which would pass the message on without its header, nor
  // a discard, which the milter never asked for.
  queue_->fail = true;
  auto [replacement, err] = Data();
  EXPECT_FALSE(replacement);
  ASSERT_TRUE(err);
  EXPECT_FALSE(commerr::Is(err, ErrValidateOK));
  EXPECT_FALSE(commerr::Is(err, ErrValidateMilterScanDiscard));
  EXPECT_THAT(err.Text(), HasSubstr("disk full"));
}

}  // namespace
}  // namespace vorn::smtp::session
