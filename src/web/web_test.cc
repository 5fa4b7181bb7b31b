#include "web/web.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "testing/journal_capture.h"

namespace vorn::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A port that was free a moment ago.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// One server in a thread of its own, stopped with its context.
class Running {
 public:
  Running(int port, std::optional<SslParams> ssl, const Limits& limits = {},
          Handler handler = Describe) {
    auto [ctx, cancel] = context::WithCancel(context::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread(StartServer, ctx, port, ssl, std::move(handler), done,
                          limits);
  }
  static void Describe(const Request& req, httplib::Response& res) {
    res.set_content(
        req.method + " " + req.path + " " + std::to_string(req.body.size()),
        "text/plain");
  }
  ~Running() { Stop(); }
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }
  std::shared_ptr<sync::Chan<bool>> done =
      std::make_shared<sync::Chan<bool>>(1);

 private:
  std::function<void()> cancel_;
  std::thread thread_;
};

// Waits until the port accepts connections.
void AwaitPort(int port) {
  for (int i = 0; i < 200; ++i) {
    httplib::Client c("127.0.0.1", port);
    if (c.Get("/")) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "port " << port << " never answered";
}

std::vector<std::string> Lines(testing::JournalCapture& journal) {
  std::vector<std::string> out;
  for (const auto& [priority, line] : journal.lines()) out.push_back(line);
  return out;
}

TEST(StartServerTest, ServesBodiesOfEveryMethodUpToTheBound) {
  int port = FreePort();
  Limits limits;
  limits.max_body = 100 * 1024;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  httplib::Client client("127.0.0.1", port);
  std::string form =
      "a=" +
      std::string(20 * 1024, 'x');  // beyond the library's own form limit
  auto post = client.Post("/login", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "POST /login " + std::to_string(form.size()));
  auto put = client.Put("/x", "abc", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT /x 3");
  auto big =
      client.Post("/x", std::string(limits.max_body + 1, 'y'), "text/plain");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

// Files of a multipart form stay in memory up to the request's allowance,
// then go to a temporary file; either way they arrive whole, beside the
// text fields.
TEST(StartServerTest, MultipartFilesSpillPastTheMemoryAllowance) {
  int port = FreePort();
  Limits limits;
  limits.upload_memory = 1000;
  std::string seen;
  std::mutex mu;
  Running server(
      port, std::nullopt, limits,
      [&](const Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen.clear();
        for (const auto& [name, field] : req.files)
          seen += "field " + name + "=" + field.content + ";";
        for (const auto& upload : req.uploads) {
          auto content = upload->ReadAll();
          seen += "file " + upload->name() + " " + upload->filename() + " " +
                  std::to_string(upload->size()) +
                  (upload->in_file() ? " file " : " memory ") +
                  std::to_string(content &&
                                 *content == std::string(upload->size(), 'z'));
          seen += ";";
        }
        res.set_content("ok", "text/plain");
      });
  AwaitPort(port);
  httplib::Client client("127.0.0.1", port);
  struct {
    std::vector<std::size_t> sizes;
    std::string want;
  } cases[] = {
      {{600, 400}, "file f0 a0 600 memory 1;file f1 a1 400 memory 1;"},
      // The second file no longer fits: it alone goes to a file.
      {{600, 401}, "file f0 a0 600 memory 1;file f1 a1 401 file 1;"},
      {{5000}, "file f0 a0 5000 file 1;"},
      {{0}, "file f0 a0 0 memory 1;"},
  };
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems items = {{"t", " text ", "", ""}};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      items.push_back({"f" + std::to_string(i), std::string(c.sizes[i], 'z'),
                       "a" + std::to_string(i), "application/octet-stream"});
    }
    auto res = client.Post("/x", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, "field t= text ;" + c.want);
  }
}

TEST(StartServerTest, StalledRequestEndsAtTheReadTimeoutWhileOthersAreServed) {
  int port = FreePort();
  Limits limits;
  limits.read_timeout = 1s;
  limits.keep_alive = 1s;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  std::string half = "GET / HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(write(s, half.data(), half.size()),
            static_cast<ssize_t>(half.size()));

  httplib::Client other("127.0.0.1", port);
  auto res = other.Get("/other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "GET /other 0");

  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  auto start = std::chrono::steady_clock::now();
  // The request is answered 400 at the read time-out; the connection then
  // ends at the keep-alive limit.
  char buf[256];
  ssize_t n;
  std::string got;
  while ((n = read(s, buf, sizeof(buf))) > 0) got.append(buf, n);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << got;
  auto waited = std::chrono::steady_clock::now() - start;
  close(s);
  EXPECT_EQ(n, 0) << "the connection was not closed";
  EXPECT_LT(waited, 4s) << "the connection was not closed at the read time-out";
}

TEST(StartServerTest, TakenPortIsOneLineAndDoneAtOnce) {
  testing::JournalCapture journal;
  int port = FreePort();
  Running first(port, std::nullopt);
  AwaitPort(port);
  Running second(port, std::nullopt);
  EXPECT_TRUE(second.done->RecvFor(2s));
  second.Stop();
  auto lines = Lines(journal);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[HTTP] listen failed: "));
  EXPECT_THAT(lines[0], HasSubstr("Address already in use"));
  // The first server serves on.
  httplib::Client c("127.0.0.1", port);
  EXPECT_TRUE(c.Get("/"));
}

TEST(StartServerTest, UnreadableKeyIsOneHttpsLine) {
  testing::JournalCapture journal;
  Running server(FreePort(),
                 SslParams{"/nonexistent/cert.pem", "/nonexistent/key.pem"});
  EXPECT_TRUE(server.done->RecvFor(2s));
  server.Stop();
  auto lines = Lines(journal);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[HTTPS] listen failed: open /nonexistent/cert.pem: No such file "
            "or directory\n");
}

TEST(StartServerTest, EndsWithItsContextWithoutALine) {
  testing::JournalCapture journal;
  int port = FreePort();
  Running server(port, std::nullopt);
  AwaitPort(port);
  auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(server.done->RecvFor(0s));
  EXPECT_TRUE(Lines(journal).empty());
  // The port is free again.
  Running again(port, std::nullopt);
  AwaitPort(port);
}

}  // namespace
}  // namespace vorn::web
