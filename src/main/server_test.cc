/*
 * Runs the whole server loop inside the test process and steers it through restart requests and
 * signals. ServerRun owns the server thread and collects each generation's context as it starts,
 * so a test can wait for generation n, act on its context and then stop the server. Tests that
 * need a settings database write it to disk and close it before the server opens it. The
 * configuration is global, so it has to be set before the server thread starts.
 */
#include "main/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "lib/net/listener.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugins/testing/placeholder.h"
#include "testing/fake_mailstorage.h"
#include "testing/fake_plugin.h"
#include "testing/free_port.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"
#include "testing/sqlite_settings_env.h"
#include "util/restart.h"

namespace vorn::main {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the server in a thread of its own, in the first-run state (no
// settings database), and follows its generations.
class ServerRun {
 public:
  // With `settings_dir`, the generations open the SQLite settings database
  // there; without, they run in the first-run state.
  explicit ServerRun(const std::string& settings_dir = "") {
    // Clears any settings database configured by an earlier test; without one, the generations
    // stay in the first-run state.
    cfg::Cfg = {};
    if (!settings_dir.empty()) {
      cfg::Cfg.SettingsDB =
          cfg::SettingsDB{"sqliteSettingsDB", {{"DatabaseDir", settings_dir}}};
    }
    // One object serves all generations, so its init count tells how many times the plugins were
    // loaded.
    counter_ =
        std::make_shared<testing::FakePlugin<>>("counter", vorntypes::kMisc);
    options_.registry = {
        plugin_settingsdb_sqlite::NewSqliteSettingsDb(),
        plugins::NewPlaceholder({"q", "Q", "1", vorntypes::kSmtpQueue}),
        std::make_shared<testing::FakeMailstorage>("m"),
        plugins::NewPlaceholder({"u", "U", "1", vorntypes::kUserDB}), counter_};
    options_.signals = &signals_;
    // Runs on the server's thread, once the generation's tasks are started and before it waits for
    // a restart or signal.
    options_.on_running = [this](const context::Context& ctx) {
      std::lock_guard lock(mu_);
      generations_.push_back(ctx);
      cv_.notify_all();
    };
    // Started last, because the thread reads the options and the global configuration at once.
    thread_ = std::thread([this] { status_ = RunServer(options_); });
  }
  ~ServerRun() {
    // Covers a test that returned early on a failed assertion: destroying a joinable thread would
    // terminate the process. After Stop() the thread is no longer joinable and nothing is done.
    if (thread_.joinable()) {
      signals_.Deliver();
      thread_.join();
    }
  }

  // Waits for generation `n` (from 1) to run; answers its context.
  context::Context Generation(size_t n) {
    // Contexts are kept after their generation ends, so an old n returns at once. On a timeout,
    // at() throws, which ends the test instead of returning a bad context.
    std::unique_lock lock(mu_);
    EXPECT_TRUE(
        cv_.wait_for(lock, 10s, [&] { return generations_.size() >= n; }))
        << "generation " << n << " never ran";
    return generations_.at(n - 1);
  }
  size_t GenerationCount() {
    std::lock_guard lock(mu_);
    return generations_.size();
  }
  // The join comes before the read of status_, which the server thread writes as its last act.
  // Call it at most once, since a second join would throw.
  int Stop() {
    signals_.Deliver();
    thread_.join();
    return status_;
  }
  // Call after Generation(n): the plugins are loaded before on_running takes the lock, so the
  // count is up to date by then.
  int Inits() const { return counter_->inits; }

 private:
  std::shared_ptr<testing::FakePlugin<>> counter_;
  SignalRouter signals_;
  ServerOptions options_;
  // Guards generations_, which the server thread appends to and the test thread reads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<context::Context> generations_;
  std::thread thread_;
  // Stays -1 until RunServer returns, so a check for 0 can't pass by default.
  int status_ = -1;
};

TEST(ServerTest, TwoRestartRequestsWithinASecondMakeOneNewGeneration) {
  testing::JournalCapture journal;
  ServerRun run;
  context::Context first = run.Generation(1);
  EXPECT_EQ(run.Inits(), 1);
  EXPECT_FALSE(util::Restart(first));
  std::this_thread::sleep_for(200ms);
  // Made with the first context about 200 ms after the first request, so it falls due about 200 ms
  // after that one. By then the first generation has retired its channel, and the request is
  // dropped instead of ending the second generation.
  EXPECT_FALSE(util::Restart(first));
  context::Context second = run.Generation(2);
  // The old context is cancelled and its tasks wound down before the next generation is made, so
  // this holds as soon as the second one is reported.
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  std::this_thread::sleep_for(1500ms);  // the second request has fired by now
  EXPECT_EQ(run.GenerationCount(), 2u);
  EXPECT_EQ(run.Inits(), 2);  // the same plugin object, initialised again
  // The new generation has its own values and a pool of its own.
  EXPECT_NE(&vorntypes::CtxValues(first), &vorntypes::CtxValues(second));
  EXPECT_EQ(run.Stop(), 0);
  auto lines = journal.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back().second, "[System] System exit");
}

// A console page that asks for a restart is sent whole first, however
// long it takes to build: the restart waits for its answer.
TEST(ServerTest, ARestartAskedByARequestWaitsForItsAnswer) {
  testing::JournalCapture journal;
  ServerRun run;
  context::Context first = run.Generation(1);
  // Stands in for a console request: cancelling this context is what marks its answer as sent.
  auto [answered, send_answer] =
      context::WithCancel(context::Context::Background());
  EXPECT_FALSE(util::Restart(util::AfterAnswer(first, answered)));
  // Past the restart's second, it waits for the answer alone.
  const auto until = Clock::now() + 60s;
  while (util::internal::AwaitingAnswer() == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(util::internal::AwaitingAnswer(), 1);
  // The restart is due but held back, so the first generation must still be running.
  EXPECT_FALSE(first.Done());
  EXPECT_EQ(run.GenerationCount(), 1u);
  send_answer();
  context::Context second = run.Generation(2);
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  EXPECT_EQ(run.Stop(), 0);
}

TEST(ServerTest, SignalDuringARestartStillEndsCleanly) {
  testing::JournalCapture journal;
  ServerRun run;
  context::Context first = run.Generation(1);
  EXPECT_FALSE(util::Restart(first));
  // Stop while the restart request is in flight: whichever generation takes
  // the signal, the server ends with status 0.
  std::this_thread::sleep_for(900ms);
  // A signal that reaches a running generation closes its channel, which reads as "no restart";
  // one that falls between two generations is kept for the next to subscribe.
  EXPECT_EQ(run.Stop(), 0);
  EXPECT_EQ(journal.lines().back().second, "[System] System exit");
}

using testing::FreePort;

// Tries one short connection, which is dropped at once; a refusal and a timeout both count as not
// accepting.
bool Accepts(int port) {
  return net::Dial("127.0.0.1", port, 200ms).has_value();
}

TEST(ServerTest, ARestartBindsTheListenersAgainAtOnce) {
  testing::JournalCapture journal;
  std::string dir;
  int port = FreePort();
  {
    // The environment is only used to write the database. It is closed and gone before the server
    // starts, and the server's directory has a name of its own.
    testing::SqliteSettingsEnv env;
    dir = env.dir() + "-server";
    std::filesystem::create_directories(dir);
    auto& db = env.settings();
    auto ctx = env.ctx();
    // Settings written before the first start: no first-run defaults then.
    ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", dir}}));
    ASSERT_FALSE(db.SetString(ctx, "ServerName", "mx.test"));
    ASSERT_FALSE(db.SetString(ctx, "IMAPListenIP", "127.0.0.1"));
    ASSERT_FALSE(db.SetInt(ctx, "IMAPListenPort", port));
    ASSERT_FALSE(db.SetInt(ctx, "IMAPMaxClients", 10));
    ASSERT_FALSE(db.Close(ctx));
  }
  {
    ServerRun run(dir);
    context::Context first = run.Generation(1);
    // A non-null database shows that this generation isn't in the first-run state, where no
    // listener would start.
    ASSERT_TRUE(vorntypes::CtxValues(first).Settings);
    // A generation is reported when its listener threads are started, not when they have bound, so
    // the port is polled.
    auto until = Clock::now() + 2s;
    while (!Accepts(port) && Clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(Accepts(port));
    EXPECT_FALSE(util::Restart(first));
    run.Generation(2);
    // The old listener was joined before generation 2 began, so a connection accepted now comes
    // from the new one.
    until = Clock::now() + 2s;
    while (!Accepts(port) && Clock::now() < until)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Accepts(port))
        << "the new generation did not bind within two seconds";
    EXPECT_EQ(run.Stop(), 0);
  }
  std::filesystem::remove_all(dir);
}

// The console's session keys outlive a generation: a cookie made before a
// restart in place still signs its holder in, and both console servers of
// the new generation answer within two seconds.
TEST(ServerTest, ConsoleServesOnAcrossARestartAndKeepsItsCookies) {
  testing::JournalCapture journal;
  std::string dir;
  {
    testing::SqliteSettingsEnv env;
    dir = env.dir() + "-console";
    std::filesystem::create_directories(dir);
    std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    // A self-signed pair is enough: the server only needs the files to exist and load, and the
    // client below skips verification.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=vorn-test "
        "-keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto& db = env.settings();
    auto ctx = env.ctx();
    ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", dir}}));
    ASSERT_FALSE(db.SetString(ctx, "ServerName", "mx.test"));
    ASSERT_FALSE(db.SetString(ctx, "IMAPListenIP", "127.0.0.1"));
    ASSERT_FALSE(db.SetInt(ctx, "IMAPListenPort", FreePort()));
    // With a certificate present the server also starts the IMAPS listener, so that port has to be
    // a free one too.
    ASSERT_FALSE(db.SetInt(ctx, "IMAPSListenPort", FreePort()));
    ASSERT_FALSE(db.SetInt(ctx, "IMAPMaxClients", 10));
    ASSERT_FALSE(db.SetString(ctx, "SslCert", cert));
    ASSERT_FALSE(db.SetString(ctx, "SslKey", key));
    ASSERT_FALSE(db.Close(ctx));
  }
  cfg::Ini.WEB.AdminPassword = "s3cret";
  cfg::Ini.WEB.HttpPort = FreePort();
  cfg::Ini.WEB.HttpsPort = FreePort();
  const int http_port = static_cast<int>(cfg::Ini.WEB.HttpPort);
  const int https_port = static_cast<int>(cfg::Ini.WEB.HttpsPort);
  // Both ports must accept within the same two seconds; the final check decides, even if the loop
  // ran out of time.
  auto await_both = [&] {
    auto until = Clock::now() + 2s;
    while (!(Accepts(http_port) && Accepts(https_port)) &&
           Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    return Accepts(http_port) && Accepts(https_port);
  };
  using Both = std::pair<std::string, std::string>;
  // Where "/" sends the holder of `cookie`, over HTTP and over HTTPS.
  auto where = [&](const std::string& cookie) -> Both {
    httplib::Client plain("127.0.0.1", http_port);
    httplib::SSLClient tls("127.0.0.1", https_port);
    tls.enable_server_certificate_verification(false);
    httplib::Headers headers = {{"Cookie", cookie}};
    auto a = plain.Get("/", headers);
    auto b = tls.Get("/", headers);
    return {a ? a->get_header_value("Location") : "no answer",
            b ? b->get_header_value("Location") : "no answer"};
  };
  {
    ServerRun run(dir);
    context::Context first = run.Generation(1);
    ASSERT_TRUE(await_both());
    httplib::Client client("127.0.0.1", http_port);
    std::string origin = "http://127.0.0.1:" + std::to_string(http_port);
    auto signed_in = client.Post("/login", {{"Origin", origin}},
                                 "username=qelvo&password=s3cret",
                                 "application/x-www-form-urlencoded");
    ASSERT_TRUE(signed_in);
    ASSERT_EQ(signed_in->status, 303);
    std::string cookie = signed_in->get_header_value("Set-Cookie");
    // Keeps the name=value part and drops the attributes, as a browser does when it sends the
    // cookie back: "a=b; Path=/" becomes "a=b".
    cookie = cookie.substr(0, cookie.find(';'));
    ASSERT_EQ(where(cookie), Both("/ctl", "/ctl"));

    EXPECT_FALSE(util::Restart(first));
    run.Generation(2);
    EXPECT_TRUE(first.Done());
    EXPECT_TRUE(await_both())
        << "the console did not answer within two seconds";
    EXPECT_EQ(where(cookie), Both("/ctl", "/ctl"));
    // The counterpart to the check above: it shows that the new generation still verifies cookies
    // and doesn't simply let everyone in.
    EXPECT_EQ(where("vornCtlSession=forged"), Both("/login", "/login"));
    EXPECT_EQ(run.Stop(), 0);
  }
  // Read after the server has stopped, so the journal covers both generations. A port still held
  // by the old one would show up here as a failed listen.
  for (const auto& [priority, line] : journal.lines()) {
    EXPECT_EQ(line.find("listen failed"), std::string::npos) << line;
  }
  // Reset only after the server thread has ended, since the server reads these globals while it
  // runs.
  cfg::Ini.WEB = {};
  std::filesystem::remove_all(dir);
}

// A settings database whose "ServerName" cannot be read must not be taken
// for a first run: the process ends with status 2 and writes nothing.
TEST(ServerDeathTest, FailedServerNameReadStopsStartUpAndWritesNothing) {
  // This style runs the test binary afresh for the child instead of only forking, so the setup
  // above the death statement runs again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::SqliteSettingsEnv env;
  auto& db = env.settings();
  const context::Context& ctx = env.ctx();
  ASSERT_FALSE(db.SetString(ctx, "SmtpQueue", "q"));
  ASSERT_FALSE(db.SetStringList(ctx, "MailStorages", {"example.com|m"}));
  ASSERT_FALSE(db.SetStringList(ctx, "UserDBProviders", {"example.com|u"}));
  // One for each of the three settings written above. First-run defaults would add more names and
  // raise the count.
  const int64_t keys_before = 3;

  auto run = [&] {
    cfg::Cfg = {};
    cfg::Cfg.SettingsDB =
        cfg::SettingsDB{"sqliteSettingsDB", {{"DatabaseDir", env.dir()}}};
    // Wraps the real database and fails only reads of "ServerName", so opening it and reading the
    // plugin settings still work.
    auto failing = std::make_shared<testing::RecordingDb>(
        plugin_settingsdb_sqlite::NewSqliteSettingsDb());
    failing->fail_read_when = [](const std::string& key) {
      return key == "ServerName";
    };
    SignalRouter signals;
    ServerOptions options;
    options.registry = {
        failing,
        plugins::NewPlaceholder({"q", "Q", "1", vorntypes::kSmtpQueue}),
        std::make_shared<testing::FakeMailstorage>("m"),
        plugins::NewPlaceholder({"u", "U", "1", vorntypes::kUserDB})};
    options.signals = &signals;
    RunServer(options);
  };
  // The failed read comes back through initTasks, and the server prints its text to stderr and
  // exits with 2 before any task is started. The pattern is matched against that stderr text.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              "injected read failure of ServerName");

  EXPECT_EQ(db.GetString(ctx, "SmtpQueue").value(), "q");
  EXPECT_EQ(db.GetStringList(ctx, "MailStorages").value(),
            std::vector<std::string>{"example.com|m"});
  EXPECT_EQ(db.GetStringList(ctx, "UserDBProviders").value(),
            std::vector<std::string>{"example.com|u"});
  // Counts the stored names over a separate connection, which also catches keys that the reads
  // above don't ask for.
  sqlite3* peek = nullptr;
  ASSERT_EQ(sqlite3_open((env.dir() + "/settingsdb.sqlite3").c_str(), &peek),
            SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(peek, "select count(*) from names", -1, &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count, 0), keys_before);
  sqlite3_finalize(count);
  sqlite3_close(peek);
}

TEST(ServerTest, SignalBeforeTheFirstGenerationIsKept) {
  SignalRouter signals;
  signals.Deliver();
  // Nothing is ever sent on this channel, so Recv can return empty only because it was closed; if
  // the early signal were lost, the test would hang here.
  auto restart = std::make_shared<sync::Chan<bool>>();
  signals.Subscribe(restart);
  EXPECT_FALSE(restart->Recv().has_value());  // closed: the generation ends
}

}  // namespace
}  // namespace vorn::main
