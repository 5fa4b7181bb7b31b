#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"
#include "testing/login_env.h"

namespace vorn::smtp::session {
namespace {

// A session whose replies are read back from the other end of a socket
// pair, in a generation where local.test has a mail storage and the second
// failure from an address bans it.
class DoAuthTest : public ::testing::Test {
 protected:
  DoAuthTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    s = std::make_unique<Session>(net::NewTcpConn(fds[0]), false);
    s->SenderIP = "192.0.2.9";
  }
  ~DoAuthTest() override { ::close(peer_); }

  const context::Context& ctx() const { return env.ctx(); }

  // What the session has sent so far.
  std::string Sent() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      out.append(buf, n);
    }
    return out;
  }

  testing::LoginEnv env;
  std::unique_ptr<Session> s;

 private:
  int peer_ = -1;
};

constexpr auto& Auth = testing::LoginEnv::Auth;
constexpr auto& SameUser = testing::LoginEnv::SameUser;

TEST_F(DoAuthTest, OutcomesAndTheirReplies) {
  struct Case {
    const char* login;
    const char* password;
    const Error* want;
    const char* reply;
    const char* master;
  } cases[] = {
      {"ann@local.test", "pw", &ErrSmtpAuthOK,
       "235 Authentication successful\r\n", ""},
      {"ann@local.test*boss@local.test", "pw", &ErrSmtpAuthOK,
       "235 Authentication successful\r\n", "boss@local.test"},
      // The mechanism sends the reply of a plain failure.
      {"ann@local.test", "bad", &ErrSmtpAuthFailed, "", ""},
      {"ann@unbound.test", "pw", &ErrSmtpAuthFailed, "", ""},
      {"ann@local.test*boss@other.test", "pw", &ErrSmtpAuthFailed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    // Each case from an address of its own: no failure reaches a ban.
    s->SenderIP = std::string("192.0.2.") + std::to_string(&c - cases);
    s->Authenticated = false;
    Error got = doAuth(ctx(), *s, c.login, c.password, Auth, SameUser);
    EXPECT_EQ(commerr::UnTrace(got), *c.want) << got.Text();
    EXPECT_EQ(Sent(), c.reply);
    EXPECT_EQ(s->Authenticated, *c.want == ErrSmtpAuthOK);
    if (*c.want == ErrSmtpAuthOK) {
      EXPECT_EQ(s->AuthID, "ann@local.test");
      EXPECT_EQ(s->MasterUser, c.master);
    }
  }
}

TEST_F(DoAuthTest, TheFailureThatBansAnswersItself) {
  EXPECT_EQ(doAuth(ctx(), *s, "ann@local.test", "bad", Auth, SameUser),
            ErrSmtpAuthFailed);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(doAuth(ctx(), *s, "ann@unbound.test", "pw", Auth, SameUser),
            ErrSMTPBanned);
  EXPECT_EQ(Sent(), "535 Incorrect authentication data. You have banned.\r\n");
  EXPECT_FALSE(s->Authenticated);
}

// A user database that cannot be read answers for itself, counts nothing
// (the ban takes two failures here) and leaves the session as it was.
TEST_F(DoAuthTest, AnUnreadableUserDatabaseAnswersATemporaryFailure) {
  const auto unreadable = [](const context::Context&, const std::string&,
                             const std::string&, bool) {
    return commerr::Result<bool>(commerr::Fail(commerr::Wrap(
        "user database cannot be read: x", vornerrors::ErrUserDBUnavailable)));
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(doAuth(ctx(), *s, "ann@local.test", "pw", unreadable, SameUser),
              ErrSmtpAuthUnavailable);
    EXPECT_EQ(Sent(), "454 4.7.0 Temporary authentication failure\r\n");
    EXPECT_FALSE(s->Authenticated);
  }
  EXPECT_EQ(doAuth(ctx(), *s, "ann@local.test", "bad", Auth, SameUser),
            ErrSmtpAuthFailed);
}

}  // namespace
}  // namespace vorn::smtp::session
