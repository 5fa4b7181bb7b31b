/*
 * Drives the router in-process, with requests built by hand and no socket. The fixture sets up a
 * console in its first-run state, Send turns a method, target, cookie and body into a request, and
 * CookieOf supplies session cookies without going through the sign-in page. Most cases sit in
 * tables that pair a request with the status, Location and body it must bring back. The
 * administrator's password lives in the global cfg::Ini, so each test that signs in relies on it
 * being set beforehand.
 */
#include "ctl_ng/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cfg/conf.h"
#include "ctl_ng/session/store.h"
#include "ctl_ng/static.h"
#include "lib/vornsettings/settings.h"
#include "main/registry.h"
#include "plugins/loader.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::ctl_ng {
namespace {

using ::testing::HasSubstr;

// Read in binary mode so that images compare byte for byte. VORN_SOURCE_DIR comes from the build,
// which ties the test to the source tree.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/src/ctl_ng/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Encodes with the default store, the one whose cookies the router accepts, so a test can be
// signed in without posting a password. It gives only "name=value", the form a Cookie header
// needs.
std::string CookieOf(const std::string& user) {
  return std::string(session::kCookieName) + "=" +
         *session::Store::Default().Encode(session::kCookieName,
                                           {{session::kUserName, user}},
                                           session::Clock::now());
}

// Requests against a first-run router (no settings database).
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // The setting is global and outlives the test, so it is set again for each one; a test that
    // changes it affects the next only until this runs.
    cfg::Ini.WEB.AdminPassword = "s3cret";
    // The first-run page lists the settings-database plugins.
    EXPECT_FALSE(plugins::LoadPlugins(ctx, main::Registry()));
  }

  // The default origin matches the Host header set below, so posts pass the origin check unless a
  // case asks for another one. An empty origin leaves the header out altogether.
  httplib::Response Send(const std::string& method, const std::string& target,
                         const std::string& cookie = "",
                         const std::string& body = "",
                         const std::string& origin = "http://console.test") {
    httplib::Request req;
    req.method = method;
    req.target = target;
    // Path and query are split by hand because no server parses the request here. Without a "?" q
    // is npos and substr returns the whole target.
    std::size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos)
      httplib::detail::parse_query_text(target.substr(q + 1), req.params);
    // An IPv4 address in its IPv6-mapped form, as a dual-stack socket reports it; the sign-in test
    // expects the log to show the plain IPv4 form.
    req.remote_addr = "::ffff:127.0.0.1";
    req.set_header("Host", "console.test");
    if (!origin.empty()) req.set_header("Origin", origin);
    if (!cookie.empty()) req.set_header("Cookie", cookie);
    if (!body.empty()) {
      // The form body is passed on unparsed, with the content type that tells how to read it.
      req.body = body;
      req.set_header("Content-Type", "application/x-www-form-urlencoded");
    }
    httplib::Response res;
    handler(req, res);
    return res;
  }

  testing::JournalCapture journal;
  // The settings tree without a database, as the server's first run has it.
  context::Context ctx = vornsettings::WithSettings(
      testing::CtxWith(testing::DebugValues(false)), vornsettings::New());
  // Has to stay below ctx: members are initialized in the order they are declared, and the router
  // is built from the context.
  web::Handler handler = Router(ctx);
};

TEST(CleanPathTest, Forms) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/ctl/", "/ctl/"},
      {"//static//css/x", "/static/css/x"},
      {"/static/css/../x", "/static/x"},
      {"/./a/./b/", "/a/b/"},
      {"/../..", "/"},
      {"/a/..", "/"},
  };
  // An empty path also becomes "/", and "/ctl/" keeps its slash. That is why "/ctl/" is not
  // redirected to "/ctl" but ends as a 404 in the route test.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(SameOriginTest, OriginElseReferer) {
  struct {
    const char* origin;
    const char* referer;
    bool secure;
    bool want;
  } cases[] = {
      {"http://h:8", nullptr, false, true},
      {"HTTP://H:8", nullptr, false, true},
      {"https://h:8", nullptr, false, false},
      {"https://h:8", nullptr, true, true},
      {"http://h:9", nullptr, false, false},
      {"http://evil.test", "http://h:8/login", false, false},
      {"null", nullptr, false, false},
      {nullptr, "http://h:8/login?x", false, true},
      {nullptr, "http://h:8", false, true},
      {nullptr, "http://h:80/", false, false},
      {nullptr, "http://h:8.evil/", false, false},
      {nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.set_header("Host", "h:8");
    if (c.origin) req.set_header("Origin", c.origin);
    if (c.referer) req.set_header("Referer", c.referer);
    EXPECT_EQ(SameOrigin(req, c.secure), c.want)
        << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
  }
}

TEST_F(RouterTest, BuiltInFiles) {
  struct {
    const char* path;
    int status;
    const char* type;
    const char* file;  // source file whose bytes come back
  } cases[] = {
      {"/static/css/bootstrap.min.css", 200, "text/css",
       "static/css/bootstrap.min.css"},
      {"/static/js/jquery-3.6.1.min.js", 200,
       "application/javascript; charset=utf-8",
       "static/js/jquery-3.6.1.min.js"},
      {"/static/js/bootstrap.bundle.min.js", 200,
       "application/javascript; charset=utf-8",
       "static/js/bootstrap.bundle.min.js"},
      {"/static/icons/logo-200x200.png", 200, "image/png",
       "static/icons/logo-200x200.png"},
      {"/static/icons/favicon-32x32.png", 200, "image/png",
       "static/icons/favicon-32x32.png"},
      {"/static/css/none.css", 404, "text/plain; charset=utf-8", nullptr},
      {"/static/css/logo-200x200.png", 404, "text/plain; charset=utf-8",
       nullptr},
      {"/static/CSS/bootstrap.min.css", 404, "text/plain; charset=utf-8",
       nullptr},
  };
  for (const auto& c : cases) {
    // Built-in files are answered before the method, the origin or the session is looked at, so
    // both methods must bring the same bytes back.
    for (const char* method : {"GET", "POST"}) {
      auto res = Send(method, c.path);
      EXPECT_EQ(res.status, c.status) << c.path;
      EXPECT_EQ(res.get_header_value("Content-Type"), c.type) << c.path;
      if (c.file) {
        // EXPECT_TRUE on a comparison instead of EXPECT_EQ, so a mismatch does not print whole
        // images and scripts.
        EXPECT_TRUE(res.body == SourceFile(c.file)) << c.path;
      } else if (std::string(c.path).starts_with("/static/css/")) {
        // "Not found" is the file handler's own answer. "/static/CSS/" matches no prefix and gets
        // the router's general 404 text, so its body is left out here.
        EXPECT_EQ(res.body, "Not found") << c.path;
      }
    }
  }
  // The count of all built-in files, to be changed when one is added or removed.
  EXPECT_EQ(staticFS().size(), 11u);
}

TEST(DetectContentTypeTest, Signatures) {
  EXPECT_EQ(DetectContentType("\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(DetectContentType("GIF89a..."), "image/gif");
  EXPECT_EQ(DetectContentType("body { color: red }\n"),
            "text/plain; charset=utf-8");
  // The "z" is no hex digit and so ends the escape before it; the string is four bytes, two of
  // them control characters that do not occur in text.
  EXPECT_EQ(DetectContentType(std::string("\x01\x02zz", 4)),
            "application/octet-stream");
}

TEST_F(RouterTest, RoutesAndSignInRules) {
  const std::string admin = CookieOf("qelvo");
  // Without user databases no mailbox user is known: the cookie of one is
  // no session (the known ones are in sign_in_test).
  const std::string user = CookieOf("u@d.test");
  // Names the administrator but is encoded by a fresh Store instead of the default one, so the
  // router must treat its bearer as signed out.
  const std::string stale =
      std::string(session::kCookieName) + "=" +
      *session::Store().Encode(session::kCookieName,
                               {{session::kUserName, "qelvo"}},
                               session::Clock::now());
  struct {
    const char* method;
    const char* target;
    std::string cookie;
    int status;
    const char* location;  // for 301 and 303
    const char* body;      // checked when given
  } cases[] = {
      {"GET", "/static/css/../x", "", 301, "/static/x", nullptr},
      {"GET", "//login?a=b%20c", "", 301, "/login?a=b%20c", nullptr},
      {"GET", "/a/../sp ace/\xd1\x8f", "", 301, "/sp%20ace/%D1%8F", nullptr},
      {"GET", "/ctl/", admin, 404, nullptr, "404 page not found"},
      {"GET", "/static/icons/", "", 404, nullptr, "404 page not found"},
      {"GET", "/static/icons/a/b.png", "", 404, nullptr, "404 page not found"},
      {"GET", "/nothing", "", 404, nullptr, "404 page not found"},
      // signed out
      {"GET", "/", "", 303, "/login", nullptr},
      {"GET", "/logout", "", 303, "/login", nullptr},
      {"GET", "/ctl", "", 303, "/login", nullptr},
      {"POST", "/ctl", "", 303, "/login", nullptr},
      {"GET", "/user_ctl", "", 303, "/login", nullptr},
      {"GET", "/", stale, 303, "/login", nullptr},
      {"PUT", "/login", "", 400, nullptr, "Bad request"},
      // administrator
      {"GET", "/", admin, 303, "/ctl", nullptr},
      {"GET", "/login", admin, 303, "/", nullptr},
      {"PUT", "/login", admin, 303, "/", nullptr},
      {"GET", "/ctl", admin, 200, nullptr, nullptr},
      // "qelvo" is no mailbox: the users' console needs a "user_email".
      {"GET", "/user_ctl", admin, 303, "/", nullptr},
      {"GET", "/logout", admin, 303, "/", nullptr},
      // unknown mailbox user
      {"GET", "/", user, 303, "/login", nullptr},
      {"GET", "/user_ctl", user, 303, "/login", nullptr},
      {"GET", "/login", user, 200, nullptr, nullptr},
  };
  // The cases share one router and build on nothing left by earlier ones. Each row takes the first
  // rule that applies: "//login?a=b%20c" is redirected for its path before the sign-in rule is
  // asked.
  for (const auto& c : cases) {
    auto res = Send(c.method, c.target, c.cookie);
    std::string what = std::string(c.method) + " " + c.target +
                       (c.cookie.empty() ? "" : " +cookie");
    EXPECT_EQ(res.status, c.status) << what;
    if (c.location) {
      EXPECT_EQ(res.get_header_value("Location"), c.location) << what;
    }
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << what;
    }
    // None of these requests signs anyone in or out, so no answer may touch the cookie. "GET
    // /logout" with a session is the telling row: it redirects to "/" and leaves the session as it
    // was.
    EXPECT_FALSE(res.has_header("Set-Cookie")) << what;
  }
}

TEST_F(RouterTest, SignInPage) {
  // No "rurl" is given, so the form is expected to carry "/" as the place to go after signing in.
  auto res = Send("GET", "/login");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(res.body.starts_with("<!DOCTYPE html>\n<html lang=\"ru\">"));
  for (const char* part :
       {"<title>Панель управления Vorn | Авторизация</title>",
        "action=\"/login\"", "name=\"username\"", "name=\"password\"",
        "type=\"password\"", "name=\"rurl\"", "value=\"/\"", "Login"}) {
    EXPECT_THAT(res.body, HasSubstr(part));
  }
}

TEST_F(RouterTest, FirstRunSignIn) {
  struct {
    const char* body;
    const char* location;
    bool signed_in;
  } cases[] = {
      {"username=qelvo&password=s3cret", "/", true},
      {"username=qelvo&password=s3cret&rurl=%2Fctl%3Fa%3D1", "/ctl?a=1", true},
      {"username=qelvo&password=s3cret&rurl=%2F%2Fevil", "/", true},
      {"username=qelvo&password=s3cret&rurl=%2F%5Cevil", "/", true},
      {"username=qelvo&password=s3cret&rurl=http%3A%2F%2Fevil", "/", true},
      {"password=s3cret&username=qelvo&username=x", "/", true},
      {"username=qelvo&password=s3cret+", "/login", false},
      {"username=qelvo&password=S3cret", "/login", false},
      {"username=u%40d.test&password=s3cret", "/login", false},
  };
  // The rows cover three things: "rurl" is followed only when it is a path on this server, with
  // "//evil", "/\evil" and a full URL all falling back to "/"; the first of two usernames counts;
  // and the password must match exactly, where a trailing "+" decodes to a space and fails.
  for (const auto& c : cases) {
    auto res = Send("POST", "/login", "", c.body);
    EXPECT_EQ(res.status, 303) << c.body;
    EXPECT_EQ(res.get_header_value("Location"), c.location) << c.body;
    EXPECT_EQ(res.has_header("Set-Cookie"), c.signed_in) << c.body;
    if (!c.signed_in) continue;
    // Only the part before the first ";" goes back in the next request, as a browser would send
    // it; the attributes are meant for the browser.
    std::string cookie = res.get_header_value("Set-Cookie");
    EXPECT_THAT(cookie, HasSubstr("; Path=/; Expires="));
    EXPECT_THAT(cookie, HasSubstr("; Max-Age=3600; HttpOnly; SameSite=Strict"));
    EXPECT_THAT(cookie, ::testing::Not(HasSubstr("Secure")));
    // The cookie signs in: "/" leads to the administrator's console.
    auto next = Send("GET", "/", cookie.substr(0, cookie.find(';')));
    EXPECT_EQ(next.get_header_value("Location"), "/ctl");
  }
  // The journal has collected the lines of all rows, so failures are counted once after the loop.
  // No line may contain the password, whether the sign-in worked or not.
  int failures = 0;
  for (const auto& [priority, line] : journal.lines()) {
    if (line == "[WEB] Auth failed. Client [127.0.0.1]" && priority == 6)
      ++failures;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
  // One for each row that is not signed in: the trailing space, the wrong case and the unknown
  // user.
  EXPECT_EQ(failures, 3);
}

TEST_F(RouterTest, EmptyAdminPasswordSignsNobodyIn) {
  // Set in the test's body, after the fixture has filled in its own value. The posted password is
  // empty too, so the two are equal and the sign-in must still be refused.
  cfg::Ini.WEB.AdminPassword = "";
  auto res = Send("POST", "/login", "", "username=qelvo&password=");
  EXPECT_EQ(res.get_header_value("Location"), "/login");
  EXPECT_FALSE(res.has_header("Set-Cookie"));
}

TEST_F(RouterTest, ForeignPostsRunNothing) {
  const std::string admin = CookieOf("qelvo");
  struct {
    const char* target;
    std::string cookie;
    const char* origin;
  } cases[] = {
      {"/login", "", "http://evil.test"},
      {"/login", "", ""},  // neither Origin nor Referer
      {"/logout", admin, "http://evil.test"},
      {"/ctl", admin, "https://console.test"},
      {"/user_ctl", admin, "null"},
  };
  // Name and password are right and the cookies valid, so the origin alone can be the reason for
  // the 403. The "/ctl" row differs from the console's own origin in its scheme only, as the
  // fixture's router speaks HTTP.
  for (const auto& c : cases) {
    auto res = Send("POST", c.target, c.cookie,
                    "username=qelvo&password=s3cret", c.origin);
    EXPECT_EQ(res.status, 403) << c.target << " " << c.origin;
    EXPECT_FALSE(res.has_header("Set-Cookie")) << c.target;
  }
}

TEST_F(RouterTest, SignOutOnPostOnly) {
  auto res = Send("POST", "/logout", CookieOf("qelvo"));
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.get_header_value("Location"), "/");
  // Signing out answers with a new cookie that has the same lifetime as one from signing in, so
  // the attributes do not tell them apart. What matters is its content: sent back, it leads to
  // "/login".
  std::string cookie = res.get_header_value("Set-Cookie");
  ASSERT_THAT(cookie, HasSubstr("; Max-Age=3600; HttpOnly; SameSite=Strict"));
  auto after = Send("GET", "/", cookie.substr(0, cookie.find(';')));
  EXPECT_EQ(after.get_header_value("Location"), "/login");
}

TEST(SecureRouterTest, CookieIsSecureOverHttps) {
  cfg::Ini.WEB.AdminPassword = "s3cret";
  // Built without the fixture, whose router is the HTTP one. The password is therefore set here as
  // well, and no plugins are loaded.
  auto ctx = testing::CtxWith(testing::DebugValues(false));
  auto handler = Router(ctx, true);
  httplib::Request req;
  req.method = "POST";
  req.path = req.target = "/login";
  req.remote_addr = "127.0.0.1";
  req.set_header("Host", "h:1");
  req.set_header("Origin", "https://h:1");
  req.set_header("Content-Type", "application/x-www-form-urlencoded");
  req.body = "username=qelvo&password=s3cret";
  httplib::Response res;
  handler(req, res);
  // The counterpart of the check in FirstRunSignIn, where the same sign-in over HTTP must not
  // carry the attribute.
  EXPECT_TRUE(res.get_header_value("Set-Cookie").ends_with("; Secure"));
}

}  // namespace
}  // namespace vorn::ctl_ng
