// The two consoles' dispatch: the form, the action, the Session and the
// tables, with recording pages in place of the real ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "cfg/conf.h"
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/router.h"
#include "ctl_ng/session/store.h"
#include "lib/helpers/base64.h"
#include "plugins/userdb/facade_fixture.h"
#include "testing/ctx.h"
#include "web/listen_socket.h"

namespace vorn::ctl_ng {
namespace {

using ::testing::HasSubstr;

std::string CookieOf(const std::string& user) {
  return std::string(session::kCookieName) + "=" +
         *session::Store::Default().Encode(session::kCookieName,
                                           {{session::kUserName, user}},
                                           session::Clock::now());
}

// What the last page function saw.
struct Seen {
  std::string page;
  structs::Session session;
  elements::Params params;
};

// With a user database that knows the mailbox user u@d.test.
class DispatchTest : public userdb::FacadeTest {
 protected:
  DispatchTest() {
    cfg::Ini.WEB.AdminPassword = "s3cret";
    userdb::JsonDB db;
    db.Users.push_back(userdb::User("u@d.test", "upw"));
    AddJson(userdb::kA, "d.test", db);
    saved_ = actions::List;
    saved_user_ = actions::UserList;
    for (const char* name :
         {"main", "settingsdb_type", "edit_settingsdb", "test_page"}) {
      actions::List[name] = Recorder(std::string("admin ") + name);
    }
    actions::UserList["main"] = Recorder("user main");
    actions::UserList["test_page"] = Recorder("user test_page");
  }
  ~DispatchTest() override {
    actions::List = saved_;
    actions::UserList = saved_user_;
  }

  actions::actFunc Recorder(std::string page) {
    return [this, page](const context::Context&, structs::Session* session,
                        elements::Params params) {
      seen = Seen{page, *session, std::move(params)};
      return tk::Result{.Title = page, .Block = elements::Text(page)};
    };
  }

  // A request from `user` (none when empty); `body` is url-encoded.
  httplib::Response Send(const context::Context& ctx, const std::string& method,
                         const std::string& target, const std::string& user,
                         const std::string& body = "") {
    seen.reset();
    httplib::Request req;
    req.method = method;
    req.target = target;
    std::size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos)
      httplib::detail::parse_query_text(target.substr(q + 1), req.params);
    req.remote_addr = "127.0.0.1";
    req.set_header("Host", "h");
    req.set_header("Origin", "http://h");
    if (!user.empty()) req.set_header("Cookie", CookieOf(user));
    req.body = body;
    req.set_header("Content-Type", "application/x-www-form-urlencoded");
    httplib::Response res;
    Router(ctx)(req, res);
    return res;
  }

  std::optional<Seen> seen;

 private:
  actions::Table saved_, saved_user_;
};

TEST_F(DispatchTest, ActionsAndRedirects) {
  struct {
    const char* method;
    const char* path;
    const char* user;
    std::string body;
    const char* page;   // the page that runs, or none for 303 "/"
    const char* debug;  // a debug line that must be written
  } cases[] = {
      {"GET", "/ctl?action=settings&x=1", "qelvo", "", "admin main", nullptr},
      {"POST", "/ctl", "qelvo", "x=1", nullptr, "no such key: action"},
      {"POST", "/ctl", "qelvo", "action=rules", nullptr, "no such action"},
      {"POST", "/ctl", "qelvo", "action=cals_shared_list", nullptr,
       "no such action"},
      {"POST", "/user_ctl", "u@d.test", "action=settings", nullptr,
       "no such action"},
      {"POST", "/ctl", "qelvo", "action=test_page", "admin test_page", nullptr},
      {"POST", "/user_ctl", "u@d.test", "action=main", "user main", nullptr},
      {"GET", "/user_ctl", "u@d.test", "", "user main", nullptr},
      // A page that fails is the error page, with the failure in the debug
      // line.
      {"POST", "/ctl", "qelvo", "action=dkim_genkey&mail_domain=d.test", "",
       "no dkim key for domain"},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.method) + " " + c.path + " " + c.body;
    auto res = Send(env.ctx(), c.method, c.path, c.user, c.body);
    if (!c.page) {
      EXPECT_EQ(res.status, 303) << what;
      EXPECT_EQ(res.get_header_value("Location"), "/") << what;
      EXPECT_FALSE(seen) << what;
    } else if (*c.page == '\0') {
      EXPECT_EQ(res.status, 200) << what;
      EXPECT_THAT(res.body, HasSubstr("ошибка сервера")) << what;
    } else {
      EXPECT_EQ(res.status, 200) << what;
      EXPECT_EQ(res.get_header_value("Content-Type"),
                "text/html; charset=utf-8");
      EXPECT_THAT(res.body, HasSubstr("<title>Панель управления Vorn | " +
                                      std::string(c.page) + "</title>"))
          << what;
      ASSERT_TRUE(seen) << what;
      EXPECT_EQ(seen->page, c.page) << what;
      // A GET runs "main" and keeps "action" among the parameters.
      EXPECT_EQ(seen->params.count("action"),
                std::string(c.method) == "GET" && c.path[4] == '?')
          << what;
    }
    if (c.debug) {
      bool found = false;
      for (const auto& [priority, line] : journal.lines())
        found = found || line.find(c.debug) != std::string::npos;
      EXPECT_TRUE(found) << what << ": no debug line " << c.debug;
    }
  }
  Send(env.ctx(), "GET", "/ctl?action=settings", "qelvo");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->params, (elements::Params{{"action", "settings"}}));
}

TEST_F(DispatchTest, AdministratorsSession) {
  auto res = Send(env.ctx(), "POST", "/ctl", "qelvo",
                  "action=test_page&mail_domain=+d.test+&a=1&a=2");
  ASSERT_EQ(res.status, 200);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->session.User, "qelvo");
  EXPECT_EQ(seen->session.Domain, "d.test");
  EXPECT_TRUE(seen->session.IsAdmin);
  EXPECT_EQ(seen->params,
            (elements::Params{{"a", "1"}, {"mail_domain", "d.test"}}));

  Send(env.ctx(), "POST", "/ctl", "qelvo", "action=test_page");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->session.Domain, "");
}

TEST_F(DispatchTest, UsersSession) {
  struct {
    const char* user;
    std::string body;
    const char* acts_for;  // none for 303 "/"
    const char* domain;
  } cases[] = {
      {"u@d.test", "user_email=+u%40d.test+&mail_domain=other.test", "u@d.test",
       "d.test"},
      {"u@d.test", "", "u@d.test", "d.test"},
      {"u@d.test", "user_email=v%40d.test", nullptr, nullptr},
      {"u@d.test", "user_email=U%40d.test", nullptr, nullptr},
      {"qelvo", "", nullptr, nullptr},
      {"qelvo", "user_email=v%40d.test", "v@d.test", "d.test"},
      {"qelvo", "user_email=a%40b%40c", "a@b@c", "b"},
      {"qelvo", "user_email=x%40", nullptr, nullptr},
      {"qelvo", "user_email=x%40%40c", nullptr, nullptr},
      // Local parts that would lead out of the domain's mailboxes.
      {"qelvo", "user_email=..%2Fx%40d.test", nullptr, nullptr},
      {"qelvo", "user_email=..%40d.test", nullptr, nullptr},
      {"qelvo", "user_email=.%40d.test", nullptr, nullptr},
      {"qelvo", "user_email=%40d.test", nullptr, nullptr},
      {"qelvo", "user_email=a%00b%40d.test", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.user) + " " + c.body;
    auto res = Send(env.ctx(), "POST", "/user_ctl", c.user,
                    "action=test_page&" + c.body);
    if (!c.acts_for) {
      EXPECT_EQ(res.status, 303) << what;
      EXPECT_EQ(res.get_header_value("Location"), "/") << what;
      EXPECT_FALSE(seen) << what;
      continue;
    }
    ASSERT_EQ(res.status, 200) << what;
    ASSERT_TRUE(seen) << what;
    EXPECT_EQ(seen->session.User, c.acts_for) << what;
    EXPECT_EQ(seen->session.Domain, c.domain) << what;
    EXPECT_EQ(seen->session.IsAdmin, std::string(c.user) == "qelvo") << what;
    EXPECT_EQ(seen->params.at("mail_domain"), c.domain) << what;
    // Every entry of the user's menu acts for the same user.
    EXPECT_THAT(res.body, HasSubstr("name=\"user_email\" type=\"hidden\" "
                                    "value=\"" +
                                    std::string(c.acts_for) + "\""))
        << what;
  }
}

TEST_F(DispatchTest, FirstRunShowsTheSettingsDatabaseChoice) {
  context::Context first = testing::CtxWith(testing::DebugValues(true));
  for (const char* action : {"main", "settings", "dkim", "rules", "nothing"}) {
    auto res =
        Send(first, "POST", "/ctl", "qelvo", std::string("action=") + action);
    EXPECT_EQ(res.status, 200) << action;
    ASSERT_TRUE(seen) << action;
    EXPECT_EQ(seen->page, "admin settingsdb_type") << action;
  }
  Send(first, "GET", "/ctl", "qelvo");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->page, "admin settingsdb_type");

  Send(first, "POST", "/ctl", "qelvo", "action=edit_settingsdb&x=1");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->page, "admin edit_settingsdb");
  EXPECT_FALSE(seen->session.SmtpACL || seen->session.MigrationMode ||
               seen->session.HaveSharedFolders || seen->session.HaveCalendars);
  EXPECT_EQ(seen->params, (elements::Params{{"x", "1"}}));

  // Its own page runs, not the choice: without "plugin_name" it fails.
  auto res = Send(first, "POST", "/ctl", "qelvo", "action=save_settingsdb");
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(seen);
  EXPECT_THAT(journal.lines().back().second,
              HasSubstr("no such key: plugin_name"));
}

// Through a real server: a large upload and a large url-encoded form reach
// the page whole; the page gets the first file named "attachment", and the
// files around it, which no page reads, do not take its place.
TEST_F(DispatchTest, UploadsAndLargeForms) {
  // The port's socket listens before the server starts, so no other
  // process can take the port and the first request waits for the server.
  auto port = web::internal::KeepFreePort();
  ASSERT_TRUE(port) << port.error().Text();
  auto [ctx, cancel] = context::WithCancel(env.ctx());
  auto done = std::make_shared<sync::Chan<bool>>(1);
  std::jthread server(web::StartServer, ctx, *port, std::nullopt, Router(ctx),
                      done, Limits(ctx));
  // Declared after the server: every way out of the test, a failed
  // assertion too, stops the server before its thread is joined.
  struct Stop {
    context::CancelFunc cancel;
    ~Stop() { cancel(); }
  } stop{cancel};
  httplib::Client client("127.0.0.1", static_cast<int>(*port));
  // Tens of megabytes each way: a loaded host may take its time.
  client.set_read_timeout(std::chrono::seconds(60));
  client.set_write_timeout(std::chrono::seconds(60));
  httplib::Headers headers = {
      {"Cookie", CookieOf("qelvo")},
      {"Origin", "http://127.0.0.1:" + std::to_string(*port)}};

  std::string file(40 << 20, '\0');
  for (std::size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<char>((i * 7919) >> 5);
  httplib::MultipartFormDataItems items = {
      {"action", "test_page", "", ""},
      {"attachment", "a text field", "", ""},
      {"other", "another file", "other.bin", "application/octet-stream"},
      {"attachment", file, "big.bin", "application/octet-stream"},
      {"attachment", "a second file", "second.bin", "text/plain"},
      {"note", " kept ", "", ""},
  };
  auto res = client.Post("/ctl", headers, items);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->page, "admin test_page");
  EXPECT_EQ(seen->params.at("note"), "kept");
  EXPECT_TRUE(seen->params.at("attachment") == helpers::Base64Encode(file))
      << "the attachment did not arrive whole";
  seen.reset();

  std::string reply(200 << 10, 'r');
  res = client.Post("/ctl", headers, "action=test_page&reply=" + reply,
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->params.at("reply"), reply);
}

}  // namespace
}  // namespace vorn::ctl_ng
