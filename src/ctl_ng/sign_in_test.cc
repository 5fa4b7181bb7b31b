// Sign-in with a settings database: mailbox users, master users and the
// failed-login ban, against a real JSON-file user database.
#include "cfg/conf.h"
#include "ctl_ng/router.h"
#include "ctl_ng/session/store.h"
#include "plugins/userdb/facade_fixture.h"

namespace vorn::ctl_ng {
namespace {

// Sets up one domain with a mailbox user, a master user and an administrator password, and offers
// a sign-in helper that follows the session cookie one request further.
class SignInTest : public userdb::FacadeTest {
 protected:
  void SetUp() override {
    cfg::Ini.WEB.AdminPassword = "s3cret";
    userdb::JsonDB db;
    db.Users.push_back(userdb::User("u@d.test", "upw"));
    db.Users.push_back(userdb::User("boss@d.test", "mpw"));
    db.Groups.push_back(userdb::Group("Masters", "", {"boss@d.test"}));
    AddJson(userdb::kA, "d.test", db, "masters");
    auto& s = env.settings();
    ASSERT_FALSE(s.SetString(ctx(), "MasterUserSep", "*"));
    ASSERT_FALSE(s.SetBool(ctx(), "AuthSecurity", true));
    // FailuresAreLoggedCountedAndBan sends exactly three bad sign-ins to reach this limit; change
    // the two together.
    ASSERT_FALSE(s.SetInt(ctx(), "MaxFailedAuthAttempts", 3));
    ASSERT_FALSE(s.SetInt(ctx(), "FailedAuthLookupMinutes", 60));
    ASSERT_FALSE(s.SetInt(ctx(), "BanTimeMinutes", 60));
  }

  // The Location and the signed-in name (empty when none) of a sign-in.
  std::pair<std::string, std::string> SignIn(
      const std::string& body, const std::string& ip = "10.0.0.9") {
    httplib::Request req;
    req.method = "POST";
    req.path = req.target = "/login";
    req.remote_addr = ip;
    req.set_header("Host", "h");
    // Host and Origin name the same site, as when the console's own form is posted.
    req.set_header("Origin", "http://h");
    req.set_header("Content-Type", "application/x-www-form-urlencoded");
    req.body = body;
    httplib::Response res;
    Router(ctx())(req, res);
    std::string cookie = res.get_header_value("Set-Cookie");
    std::string who;
    // With a cookie in hand, asks for "/" as the browser would next. The redirect shows which
    // console the session opens, and that path, such as "/user_ctl", is the second value returned.
    if (!cookie.empty()) {
      httplib::Request next;
      next.method = "GET";
      next.path = next.target = "/";
      // Set-Cookie carries attributes after the first ";"; a browser sends back only the name and
      // value before it.
      next.set_header("Cookie", cookie.substr(0, cookie.find(';')));
      httplib::Response where;
      Router(ctx())(next, where);
      who = where.get_header_value("Location");
    }
    return {res.get_header_value("Location"), who};
  }

  int Failures() {
    int n = 0;
    for (const auto& [priority, line] : journal.lines()) {
      // Matches the whole line for SignIn's default address, so failures from another address are
      // not counted.
      n += line == "[WEB] Auth failed. Client [10.0.0.9]";
    }
    return n;
  }
};

TEST_F(SignInTest, UsersMasterUsersAndTheAdministrator) {
  struct {
    const char* body;
    const char* location;
    const char* lands_on;  // where "/" then leads; empty when signed out
  } cases[] = {
      {"username=u%40d.test&password=upw", "/", "/user_ctl"},
      {"username=u%40d.test*boss%40d.test&password=mpw", "/", "/user_ctl"},
      {"username=qelvo&password=s3cret", "/", "/ctl"},
  };
  // The sign-in itself answers "/" in all three cases, so only the second request tells the
  // administrator's "/ctl" from the users' "/user_ctl".
  for (const auto& c : cases) {
    auto [location, lands_on] = SignIn(c.body);
    EXPECT_EQ(location, c.location) << c.body;
    EXPECT_EQ(lands_on, c.lands_on) << c.body;
  }
  EXPECT_EQ(Failures(), 0);
}

TEST_F(SignInTest, FailuresAreLoggedCountedAndBan) {
  // The third body gives the mailbox user's password where the master's is needed. The three names
  // differ, yet the failures add up, since they come from one address.
  for (const char* body :
       {"username=u%40d.test&password=bad", "username=qelvo&password=bad",
        "username=u%40d.test*boss%40d.test&password=upw"}) {
    EXPECT_EQ(SignIn(body),
              std::make_pair(std::string("/login"), std::string()))
        << body;
  }
  EXPECT_EQ(Failures(), 3);
  // Banned now: the right password is refused without a line.
  EXPECT_EQ(SignIn("username=u%40d.test&password=upw").first, "/login");
  EXPECT_EQ(Failures(), 3);
  // Another address is not affected.
  EXPECT_EQ(SignIn("username=u%40d.test&password=upw", "10.0.0.10").second,
            "/user_ctl");
}

// A mailbox user's cookie counts while the user databases know the user.
TEST_F(SignInTest, MailboxUsersRoutesWhileTheyExist) {
  auto send = [&](const char* method, const char* path, const char* user) {
    httplib::Request req;
    req.method = method;
    req.path = req.target = path;
    req.remote_addr = "10.0.0.9";
    req.set_header("Host", "h");
    req.set_header("Origin", "http://h");
    req.set_header("Cookie",
                   std::string(session::kCookieName) + "=" +
                       *session::Store::Default().Encode(
                           session::kCookieName, {{session::kUserName, user}},
                           session::Clock::now()));
    httplib::Response res;
    Router(ctx())(req, res);
    return std::make_pair(res.status, res.get_header_value("Location"));
  };
  using Answer = std::pair<int, std::string>;
  struct {
    const char* method;
    const char* path;
    const char* user;
    Answer answer;
  } cases[] = {
      {"GET", "/", "u@d.test", {303, "/user_ctl"}},
      {"GET", "/ctl", "u@d.test", {303, "/"}},
      {"GET", "/user_ctl", "u@d.test", {200, ""}},
      {"POST", "/user_ctl", "u@d.test", {303, "/"}},  // no action
      {"GET", "/login", "u@d.test", {303, "/"}},
      // Removed from the user database, or never there.
      {"GET", "/", "gone@d.test", {303, "/login"}},
      {"GET", "/user_ctl", "gone@d.test", {303, "/login"}},
      {"GET", "/login", "gone@d.test", {200, ""}},
  };
  // "/" sends an unknown user to "/login", so "/login" has to answer 200 for that user;
  // redirecting to "/", as it does for a known one, would loop.
  for (const auto& c : cases) {
    EXPECT_EQ(send(c.method, c.path, c.user), c.answer)
        << c.method << " " << c.path << " " << c.user;
  }
}

}  // namespace
}  // namespace vorn::ctl_ng
