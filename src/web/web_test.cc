#include "web/web.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/journal_capture.h"
#include "web/form.h"
#include "web/listen_socket.h"

namespace vorn::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A free port whose socket is already listening, kept for the server the
// test starts on it: no other process can take it in between.
int FreePort() {
  auto port = internal::KeepFreePort();
  EXPECT_TRUE(port) << port.error().Text();
  return port ? static_cast<int>(*port) : 0;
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
  // The method, the path, the size of the body and of each form field.
  static void Describe(const Request& req, httplib::Response& res) {
    std::string text =
        req.method + " " + req.path + " " + std::to_string(req.body.size());
    for (const auto& [name, value] : req.form) {
      text += " " + name + "=" + std::to_string(value.size());
    }
    res.set_content(text, "text/plain");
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

// Waits until the server on the port answers: its socket listens from the
// start, so the first request waits for the server's thread.
void AwaitPort(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30s);
  if (!c.Get("/")) FAIL() << "port " << port << " never answered";
}

std::vector<std::string> Lines(testing::JournalCapture& journal) {
  std::vector<std::string> out;
  for (const auto& [priority, line] : journal.lines()) out.push_back(line);
  return out;
}

// A signed-in client's body is bounded by max_body, anyone else's by
// guest_body; a body beyond its bound is refused with 413 whether its
// length is declared or it comes in chunks.
// Posts `body` to "/x" whole, or in chunks of 4 KiB without a length.
httplib::Result Post(httplib::Client& client, const std::string& body,
                     const std::string& type, bool chunked) {
  if (!chunked) return client.Post("/x", body, type);
  return client.Post(
      "/x",
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset == body.size()) return sink.done(), true;
        return sink.write(body.data() + offset,
                          std::min<size_t>(4096, body.size() - offset));
      },
      type);
}

TEST(StartServerTest, BodiesUpToTheBoundOfTheirClient) {
  int port = FreePort();
  Limits limits;
  limits.max_body = 100 * 1024;
  limits.guest_body = 1000;
  limits.signed_in = [](const httplib::Request& head) {
    return head.get_header_value("Cookie") == "in";
  };
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  struct {
    bool signed_in;
    bool chunked;
    std::size_t size;
    int status;
  } cases[] = {
      {false, false, 1000, 200},          {false, false, 1001, 413},
      {false, true, 1000, 200},           {false, true, 1001, 413},
      {false, true, 1 << 20, 413},        {true, false, 100 * 1024, 200},
      {true, false, 100 * 1024 + 1, 413}, {true, true, 100 * 1024, 200},
      {true, true, 100 * 1024 + 1, 413},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", port);
    if (c.signed_in) client.set_default_headers({{"Cookie", "in"}});
    std::string body(c.size, 'b');
    httplib::Result res = Post(client, body, "text/plain", c.chunked);
    ASSERT_TRUE(res) << c.size << " " << c.chunked << " " << res.error();
    EXPECT_EQ(res->status, c.status) << c.size << " " << c.chunked;
    if (c.status == 200) {
      EXPECT_EQ(res->body, "POST /x " + std::to_string(c.size));
    }
  }
  // Every method with a body reads it; a form beyond the library's own form
  // limit arrives whole, decoded.
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"Cookie", "in"}});
  std::string form = "a=" + std::string(20 * 1024, 'x') + "&b=%41";
  auto post = client.Post("/login", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "POST /login 0 a=20480 b=1");
  auto put = client.Put("/x", "abc", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT /x 3");
}

// A multipart body of `items`, its parts separated by `boundary`.
std::string MultipartBody(const httplib::MultipartFormDataItems& items,
                          const std::string& boundary) {
  std::string body;
  for (const auto& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) {
      body += "Content-Type: " + item.content_type + "\r\n";
    }
    body += "\r\n" + item.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

// Files of a multipart form stay in memory when the whole body is within
// the memory allowance (by its length, or by the client's allowance when
// it comes in chunks), else go to temporary files from their first byte;
// either way they arrive whole, beside the text fields.
TEST(StartServerTest, MultipartFilesInMemoryOnlyForShortBodies) {
  int port = FreePort();
  Limits limits;
  limits.upload_memory = 3 << 20;
  limits.kept_uploads = {"f0", "f1"};
  limits.signed_in = [](const httplib::Request& head) {
    return head.get_header_value("Cookie") == "in";
  };
  std::string seen;
  std::mutex mu;
  Running server(
      port, std::nullopt, limits,
      [&](const Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen.clear();
        for (const auto& [name, value] : req.form)
          seen += "field " + name + "=" + value + ";";
        for (const auto& upload : req.uploads) {
          std::string content;
          auto err =
              upload->Take([&](std::string_view piece) { content += piece; });
          seen += "file " + upload->name() + " " + upload->filename() + " " +
                  std::to_string(upload->size()) +
                  (upload->in_file() ? " file " : " memory ") +
                  std::to_string(!err &&
                                 content == std::string(upload->size(), 'z'));
          seen += ";";
        }
        res.set_content("ok", "text/plain");
      });
  AwaitPort(port);
  struct {
    bool signed_in;
    bool chunked;
    std::vector<std::size_t> sizes;
    std::string want;
  } cases[] = {
      {true,
       false,
       {600, 400},
       "file f0 a0 600 memory 1;file f1 a1 400 memory 1;"},
      // Held in blocks of kPiece bytes.
      {true, false, {2500000}, "file f0 a0 2500000 memory 1;"},
      {true,
       false,
       {1600000, 1600000},
       "file f0 a0 1600000 file 1;file f1 a1 1600000 file 1;"},
      {true, false, {0}, "file f0 a0 0 memory 1;"},
      // A signed-in client may send more than the memory allowance.
      {true, true, {600}, "file f0 a0 600 file 1;"},
      // A guest may not.
      {false,
       true,
       {600, 400},
       "file f0 a0 600 memory 1;file f1 a1 400 memory 1;"},
  };
  const std::string boundary = "b0undary";
  const std::string type = "multipart/form-data; boundary=" + boundary;
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems items = {{"t", " text ", "", ""}};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      items.push_back({"f" + std::to_string(i), std::string(c.sizes[i], 'z'),
                       "a" + std::to_string(i), "application/octet-stream"});
    }
    const std::string body = MultipartBody(items, boundary);
    httplib::Client client("127.0.0.1", port);
    if (c.signed_in) client.set_default_headers({{"Cookie", "in"}});
    auto res = Post(client, body, type, c.chunked);
    ASSERT_TRUE(res) << c.want;
    EXPECT_EQ(res->status, 200) << c.want;
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, "field t= text ;" + c.want);
  }
}

// Of the files of a form only the first of each kept name is kept; the
// others, small or beyond the memory allowance, are read and dropped, and
// the fields between them arrive.
TEST(StartServerTest, FilesNoHandlerReadsAreDropped) {
  int port = FreePort();
  Limits limits;
  limits.upload_memory = 1 << 20;
  limits.signed_in = [](const httplib::Request&) { return true; };
  limits.kept_uploads = {"k", "m"};
  std::string seen;
  std::mutex mu;
  Running server(
      port, std::nullopt, limits,
      [&](const Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen.clear();
        for (const auto& [name, value] : req.form)
          seen += name + "=" + value + ";";
        for (const auto& upload : req.uploads) {
          std::string content;
          if (upload->Take([&](std::string_view piece) { content += piece; })) {
            seen += "not taken;";
          }
          seen += upload->name() + ":" + upload->filename() + ":" +
                  std::to_string(content.size()) + ":" + content.substr(0, 1) +
                  ";";
        }
        res.set_content("ok", "text/plain");
      });
  AwaitPort(port);
  const std::string big(2 << 20, 'b');
  httplib::MultipartFormDataItems items = {
      {"x", big, "x.bin", ""},    {"t", "one", "", ""},
      {"k", "first", "k1", ""},   {"k", "second", "k2", ""},
      {"y", "y", "y.bin", ""},    {"u", "two", "", ""},
      {"m", big + "m", "m1", ""}, {"m", big, "m2", ""},
      {"k", "text of k", "", ""},
  };
  for (bool chunked : {false, true}) {
    const std::string boundary = "b0undary";
    const std::string body = MultipartBody(items, boundary);
    const std::string type = "multipart/form-data; boundary=" + boundary;
    httplib::Client client("127.0.0.1", port);
    auto res = Post(client, body, type, chunked);
    ASSERT_TRUE(res) << chunked;
    EXPECT_EQ(res->status, 200) << chunked;
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, "k=text of k;t=one;u=two;k:k1:5:f;m:m1:" +
                        std::to_string(big.size() + 1) + ":b;")
        << chunked;
  }
}

// Each field costs its node and strings beside its bytes: a body of more
// fields than any form has is refused, url-encoded or multipart.
TEST(StartServerTest, FormsOfTooManyFieldsAreRefused) {
  int port = FreePort();
  Limits limits;
  limits.signed_in = [](const httplib::Request&) { return true; };
  limits.kept_uploads = {"f"};
  Running server(port, std::nullopt, limits,
                 [](const Request& req, httplib::Response& res) {
                   res.set_content(std::to_string(req.form.size()) + " " +
                                       std::to_string(req.uploads.size()),
                                   "text/plain");
                 });
  AwaitPort(port);
  for (std::size_t fields : {kMaxFormFields, kMaxFormFields + 1}) {
    const bool taken = fields == kMaxFormFields;
    std::string body = "a=1";
    for (std::size_t i = 1; i < fields; ++i) body += "&a=1";
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/x", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, taken ? 200 : 413) << fields;
    if (taken) {
      EXPECT_EQ(res->body, std::to_string(fields) + " 0");
    }

    httplib::MultipartFormDataItems items = {{"f", "z", "f.bin", ""}};
    for (std::size_t i = 1; i < fields; ++i)
      items.push_back({"a", "1", "", ""});
    auto multipart = client.Post("/x", items);
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->status, taken ? 200 : 413) << fields;
    if (taken) {
      EXPECT_EQ(multipart->body, std::to_string(fields - 1) + " 1");
    }
  }
}

// A connection to the server on loopback.
class RawClient {
 public:
  // Connects from the loopback address `source`.
  explicit RawClient(int port, const char* source = "127.0.0.1")
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // What the server sends until `marker` has come, or until it closes.
  std::string ReadUntil(std::string_view marker) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.find(marker) == std::string::npos &&
           (n = read(fd_, buf, sizeof buf)) > 0) {
      got.append(buf, n);
    }
    return got;
  }
  // Everything the server sends until it closes.
  std::string ReadAll() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) got.append(buf, n);
    closed_ = n == 0;
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// Sends `text` a byte every `pause` on a thread of its own, until the
// server closes or everything is sent.
std::thread Trickle(RawClient& client, std::string text,
                    std::chrono::milliseconds pause) {
  return std::thread([&client, text = std::move(text), pause] {
    for (char c : text) {
      if (!client.Send(std::string(1, c))) return;
      std::this_thread::sleep_for(pause);
    }
  });
}

// A head that keeps coming byte by byte still has to be whole within the
// header time; a body has to keep the minimal rate. Either way the
// connection ends with an answer, while other clients are served.
TEST(StartServerTest, SlowHeadsAndBodiesEndAtTheirTimeLimits) {
  int port = FreePort();
  Limits limits;
  limits.header_timeout = 1s;
  limits.body_grace = 1s;
  limits.min_body_rate = 1000;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  struct {
    std::string head, body;
    std::string answer;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 'a'), "",
       "HTTP/1.1 408 "},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
       std::string(5000, 'b'), "HTTP/1.1 408 "},
  };
  for (const auto& c : cases) {
    RawClient slow(port);
    ASSERT_TRUE(slow.connected());
    if (!c.body.empty()) {
      ASSERT_TRUE(slow.Send(c.head));
    }
    std::thread trickle = Trickle(slow, c.body.empty() ? c.head : c.body, 50ms);
    httplib::Client other("127.0.0.1", port);
    auto res = other.Get("/other");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "GET /other 0");
    auto start = std::chrono::steady_clock::now();
    std::string got = slow.ReadAll();
    auto waited = std::chrono::steady_clock::now() - start;
    trickle.join();
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    EXPECT_TRUE(slow.closed());
    // The time limit, and the linger of a body left unread.
    EXPECT_LT(waited, 5s) << "the connection was not closed";
  }
}

// Clients that send their heads slowly take nobody else's turn.
TEST(StartServerTest, ManySlowClientsStarveNobody) {
  int port = FreePort();
  // Long enough that a server that let the slow clients hold all its
  // workers would leave the later ones waiting past their read timeout.
  Limits limits;
  limits.header_timeout = 60s;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  // Each slow client has one request answered before it stalls in its next
  // head, so that all of them are being served when the other client comes:
  // the other client's wait is its own, not the time the server takes to
  // take up 200 connections (slow under a thread sanitizer).
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send(
        "GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHo"));
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_THAT(slow[i]->ReadUntil("GET /first 0"), HasSubstr("GET /first 0"))
        << "slow client " << i << " was not served";
  }
  httplib::Client other("127.0.0.1", port);
  auto res = other.Get("/other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "GET /other 0");
}

// One client address is served at most half of the connections at once;
// its others are closed with nothing read or answered, while another
// address is served.
TEST(StartServerTest, OneAddressHoldsAtMostHalfTheConnections) {
  int port = FreePort();
  Limits limits;
  limits.max_connections = 4;
  limits.keep_alive = 60s;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 2; ++i) {
    crowd.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    ASSERT_TRUE(crowd.back()->Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_THAT(crowd.back()->ReadUntil("GET /held 0"),
                HasSubstr("GET /held 0"));
  }
  RawClient third(port, "127.0.0.2");
  ASSERT_TRUE(third.connected());
  ASSERT_TRUE(third.Send("GET /third HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawClient other(port, "127.0.0.1");
  ASSERT_TRUE(other.Send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_THAT(other.ReadUntil("GET /other 0"), HasSubstr("GET /other 0"));
  EXPECT_EQ(third.ReadAll(), "");
}

TEST(StartServerTest, RefusedHeadsEndTheConnection) {
  int port = FreePort();
  Limits limits;
  limits.max_head = 1024;
  Running server(port, std::nullopt, limits);
  AwaitPort(port);
  struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 "},
      {"GET /" + std::string(1000, 'p') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 "},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    std::string got = client.ReadAll();
    EXPECT_TRUE(got.starts_with(c.answer)) << got.substr(0, 40);
    EXPECT_TRUE(client.closed());
  }
}

// A request whose body is left unread ends its connection, so the body is
// never taken for a request of its own.
TEST(StartServerTest, UnreadBodyIsNoNextRequest) {
  int port = FreePort();
  Running server(port, std::nullopt);
  AwaitPort(port);
  RawClient client(port);
  std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(client.Send("GET /first HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(smuggled.size()) + "\r\n\r\n" +
                          smuggled));
  std::string got = client.ReadAll();
  EXPECT_THAT(got, HasSubstr("GET /first 0"));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("smuggled")));
}

// A handler learns when its answer has gone out: not while it runs, but
// once the answer is written, with a body or without.
TEST(StartServerTest, ARequestKnowsWhenItsAnswerIsSent) {
  int port = FreePort();
  std::mutex mu;
  std::optional<context::Context> answered;
  bool done_while_handled = true;
  auto handler = [&](const Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    answered = req.answered;
    done_while_handled = !answered || answered->Done();
    Running::Describe(req, res);
  };
  Running server(port, std::nullopt, Limits{}, handler);
  AwaitPort(port);
  for (const std::string method : {"GET", "POST"}) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result res = method == "GET"
                              ? client.Get("/page")
                              : client.Post("/page", "a=1", "text/plain");
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->status, 200) << method;
    std::lock_guard lock(mu);
    ASSERT_TRUE(answered) << method;
    EXPECT_FALSE(done_while_handled) << method;
    EXPECT_TRUE(answered->WaitFor(60s)) << method;
  }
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
            "or directory");
}

// At its end the server closes idle connections at once, lets a request
// being answered finish, and leaves its socket to the next server: a client
// that connects in between is answered by that one.
TEST(StartServerTest, EndsWithItsContextWithoutALine) {
  testing::JournalCapture journal;
  int port = FreePort();
  std::atomic<bool> busy{false};
  auto handler = [&](const Request& req, httplib::Response& res) {
    if (req.path == "/slow") {
      busy = true;
      std::this_thread::sleep_for(300ms);
    }
    Running::Describe(req, res);
  };
  auto first = std::make_unique<Running>(port, std::nullopt, Limits{}, handler);
  AwaitPort(port);
  RawClient idle(port);
  ASSERT_TRUE(idle.Send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Answered, the connection waits idle for its next request.
  ASSERT_THAT(idle.ReadUntil("GET /idle 0"), HasSubstr("GET /idle 0"));
  RawClient slow(port);
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  while (!busy) std::this_thread::sleep_for(1ms);

  auto start = std::chrono::steady_clock::now();
  first->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(first->done->RecvFor(0s));
  EXPECT_EQ(idle.ReadAll(), "");
  EXPECT_TRUE(idle.closed());
  std::string answer = slow.ReadAll();
  EXPECT_THAT(answer, HasSubstr("GET /slow 0"));
  EXPECT_TRUE(slow.closed());
  EXPECT_TRUE(Lines(journal).empty());

  RawClient between(port);
  ASSERT_TRUE(between.connected());
  ASSERT_TRUE(
      between.Send("GET /between HTTP/1.1\r\nConnection: close\r\n\r\n"));
  Running again(port, std::nullopt);
  EXPECT_THAT(between.ReadAll(), HasSubstr("GET /between 0"));
}

}  // namespace
}  // namespace vorn::web
