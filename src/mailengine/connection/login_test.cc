#include "mailengine/connection/login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/session.h"
#include "mailengine/smtp/session/session.h"
#include "testing/journal_capture.h"
#include "testing/login_env.h"

namespace vorn::connection {
namespace {

// The two protocols' lines, as their sessions give them.
constexpr const Journal& kIMAP = imap::session::kJournal;
constexpr const Journal& kSMTP = smtp::session::kJournal;

constexpr auto& Auth = testing::LoginEnv::Auth;
constexpr auto& SameUser = testing::LoginEnv::SameUser;

// A generation where local.test has a mail storage and the second failure
// from an address bans it.
class LoginTest : public ::testing::Test {
 protected:
  const context::Context& ctx() const { return env.ctx(); }

  // The journal lines of one check, without debug lines.
  std::vector<std::pair<int, std::string>> Check(const Journal& journal,
                                                 const std::string& ip,
                                                 const std::string& user,
                                                 const std::string& password,
                                                 Login::Outcome want) {
    testing::JournalCapture capture;
    auto got =
        CheckLogin(ctx(), journal, "S1", ip, user, password, Auth, SameUser);
    EXPECT_TRUE(got) << got.error().Text();
    if (got) {
      EXPECT_EQ(got->outcome, want) << user;
    }
    std::vector<std::pair<int, std::string>> lines;
    for (auto& line : capture.lines()) {
      if (line.second.find("[DEBUG]") == std::string::npos)
        lines.push_back(line);
    }
    return lines;
  }

  testing::LoginEnv env;
};

TEST_F(LoginTest, EachProtocolSpellsItsLines) {
  using Lines = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(Check(kIMAP, "192.0.2.1", "ann@local.test", "bad", Login::kFailed),
            (Lines{{6,
                    "[IMAP session SID=S1] Trying to auth: Client IP: "
                    "192.0.2.1. Username: ann@local.test"},
                   {4,
                    "[IMAP session SID=S1] Incorrect authentication data. "
                    "Client IP: 192.0.2.1. Username: ann@local.test"}}));
  EXPECT_EQ(Check(kSMTP, "192.0.2.2", "ann@local.test", "bad", Login::kFailed),
            (Lines{{6,
                    "[SMTP session SID=S1] Trying to auth. Client IP: "
                    "192.0.2.2. Username: ann@local.test"},
                   {4,
                    "[SMTP session SID=S1] Incorrect authentication data. "
                    "Client IP: 192.0.2.2. Username: ann@local.test"}}));
}

TEST_F(LoginTest, OutcomesAndTheirMailboxes) {
  struct Case {
    const char* login;
    const char* password;
    Login::Outcome want;
    const char* master;
  } cases[] = {
      {"ann@local.test", "pw", Login::kOK, ""},
      {"ann@local.test*boss@local.test", "pw", Login::kOK, "boss@local.test"},
      {"ann@local.test", "bad", Login::kFailed, ""},
      // No mail storage for the mailbox's domain.
      {"ann@unbound.test", "pw", Login::kFailed, ""},
      // A master user of another domain.
      {"ann@local.test*boss@other.test", "pw", Login::kFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    // Each case from an address of its own: no failure reaches a ban.
    std::string ip = "192.0.2." + std::to_string(10 + (&c - cases));
    auto got =
        CheckLogin(ctx(), kIMAP, "S1", ip, c.login, c.password, Auth, SameUser);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->outcome, c.want);
    if (c.want == Login::kOK) {
      EXPECT_EQ(got->who.user, "ann@local.test");
      EXPECT_EQ(got->who.master, c.master);
    } else {
      EXPECT_EQ(got->who.user, "");
    }
  }
}

TEST_F(LoginTest, TheFailureThatBansSaysSo) {
  Check(kSMTP, "192.0.2.3", "ann@local.test", "bad", Login::kFailed);
  auto lines =
      Check(kSMTP, "192.0.2.3", "ann@local.test", "bad", Login::kBanned);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            std::make_pair(4, std::string("[SMTP session SID=S1] Incorrect "
                                          "authentication data (banned). "
                                          "Client IP: 192.0.2.3. Username: "
                                          "ann@local.test")));
  // Another address is not touched by the ban.
  Check(kSMTP, "192.0.2.4", "ann@local.test", "pw", Login::kOK);
}

// A user database that cannot be read, asked for the password or for the
// mailbox, says nothing of the login: no outcome that counts towards a ban,
// however often it is tried.
TEST_F(LoginTest, AnUnreadableUserDatabaseFailsNoLogin) {
  const commerr::Error unreadable = commerr::Wrap(
      "user database cannot be read: x", vornerrors::ErrUserDBUnavailable);
  const util::AuthFunc auth_unreadable =
      [&](const context::Context&, const std::string&, const std::string&,
          bool) { return commerr::Result<bool>(commerr::Fail(unreadable)); };
  const util::UserLookupFunc lookup_unreadable = [&](const context::Context&,
                                                     const std::string&) {
    return commerr::Result<std::string>(commerr::Fail(unreadable));
  };
  const struct {
    const char* name;
    util::AuthFunc auth;
    util::UserLookupFunc lookup;
  } cases[] = {
      {"password", auth_unreadable, SameUser},
      {"mailbox", Auth, lookup_unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ip = "192.0.2." + std::to_string(20 + (&c - cases));
    for (int attempt = 0; attempt < 3; ++attempt) {
      testing::JournalCapture capture;
      auto got = CheckLogin(ctx(), kIMAP, "S1", ip, "ann@local.test", "pw",
                            c.auth, c.lookup);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->outcome, Login::kUnavailable);
      EXPECT_EQ(got->who.user, "");
      bool warned = false;
      for (const auto& [priority, line] : capture.lines()) {
        warned |= priority == 4 &&
                  line ==
                      "[IMAP session SID=S1] User database cannot be "
                      "read. Client IP: " +
                          ip + ". Username: ann@local.test";
      }
      EXPECT_TRUE(warned);
    }
    // Nothing was counted: the first wrong password is not yet a ban.
    Check(kIMAP, ip, "ann@local.test", "bad", Login::kFailed);
  }
}

TEST_F(LoginTest, SaslAnswersDecodeInEitherAlphabet) {
  using namespace std::string_literals;
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"AGFubgBwdw==", "\0ann\0pw"s},
      // White space around the answer, as some clients send it.
      {" \tAGFubgBwdw== ", "\0ann\0pw"s},
      // Bytes that give "+" and "/" in the standard alphabet, "-" and "_" in
      // the URL-safe one.
      {"+/8=", "\xfb\xff"s},
      {"-_8=", "\xfb\xff"s},
      // An empty answer is an empty string, left for the login to refuse.
      {"", ""s},
      // Both alphabets at once, a cut answer, a character of neither.
      {"+_8=", std::nullopt},
      {"AGFubgBwdw=", std::nullopt},
      {"AGFu*gBwdw==", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeSasl(ctx(), kIMAP, c.text), c.want);
  }
}

TEST_F(LoginTest, AnAnswerThatIsNotBase64IsNamedAsEachProtocolCallsIt) {
  for (auto [journal, name] : {std::pair{&kIMAP, "SASL response"},
                               std::pair{&kSMTP, "AUTH response"}}) {
    testing::JournalCapture capture;
    EXPECT_EQ(DecodeSasl(ctx(), *journal, "not base64"), std::nullopt);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find(std::string("[DEBUG] illegal base64 data "
                                               "in the ") +
                                   name),
              std::string::npos)
        << lines[0].second;
  }
}

TEST(LoggedInTest, NamesTheMasterUserWhenThereIsOne) {
  testing::JournalCapture capture;
  LoggedIn(kIMAP, "S1", "192.0.2.1", {"ann@local.test", ""});
  LoggedIn(kSMTP, "S2", "192.0.2.1", {"ann@local.test", "boss@local.test"});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second,
            "[IMAP session SID=S1] User (ann@local.test) logged in from host "
            "(192.0.2.1)");
  EXPECT_EQ(lines[1].second,
            "[SMTP session SID=S2] Master-user (boss@local.test) logged in to "
            "mailbox (ann@local.test) from host (192.0.2.1)");
}

}  // namespace
}  // namespace vorn::connection
