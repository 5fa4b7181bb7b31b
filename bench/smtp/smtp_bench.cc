// Sending speed of the outbound client over loopback (the data writer with
// its transparency and the end-of-data reply) and the cost of making DKIM
// keys of each allowed size.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "dkim/keys.h"
#include "lib/context/context.h"
#include "lib/net/listener.h"
#include "lib/smtpclient/client.h"

namespace vorn {
namespace {

// A minimal loopback server: greets, accepts every command and swallows
// the message data, answering each connection until QUIT.
class SinkServer {
 public:
  SinkServer() {
    listener_ = std::move(*net::Listener::Listen("127.0.0.1", 0));
    addr_ = listener_->Addr();
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~SinkServer() {
    thread_.request_stop();
    listener_->Close();
  }
  const std::string& addr() const { return addr_; }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      listener_->SetDeadline(std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(200));
      auto conn = listener_->Accept();
      if (!conn) continue;
      Session(**conn);
    }
  }

  static void Session(net::Conn& c) {
    c.WriteString("220 sink\r\n");
    std::string in;
    char buf[65536];
    bool data = false;
    while (true) {
      auto n = c.Read(buf);
      if (!n) return;
      in.append(buf, *n);
      while (true) {
        if (data) {
          size_t end = in.find("\r\n.\r\n");
          if (end == std::string::npos) {
            // Keep only what may start the terminator.
            if (in.size() > 4) in.erase(0, in.size() - 4);
            break;
          }
          in.erase(0, end + 5);
          data = false;
          c.WriteString("250 queued\r\n");
          continue;
        }
        size_t nl = in.find("\r\n");
        if (nl == std::string::npos) break;
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 2);
        if (line == "DATA") {
          data = true;
          c.WriteString("354 go on\r\n");
        } else if (line == "QUIT") {
          c.WriteString("221 bye\r\n");
          return;
        } else {
          c.WriteString("250 ok\r\n");
        }
      }
    }
  }

  std::unique_ptr<net::Listener> listener_;
  std::string addr_;
  std::jthread thread_;
};

// A message of `size` bytes in 76-character lines, one in ten starting with
// a dot.
std::string Message(size_t size) {
  std::string msg = "Subject: bench\r\n\r\n";
  for (int i = 0; msg.size() < size; ++i) {
    msg += (i % 10 == 0 ? "." : "x") + std::string(75, 'y') + "\r\n";
  }
  return msg;
}

void BM_SendMessage(benchmark::State& state) {
  SinkServer server;
  std::string msg = Message(state.range(0));
  for (auto _ : state) {
    auto c = smtpclient::Dial(server.addr());
    if (!c || (*c)->Mail("s@example.test") || (*c)->Rcpt("r@example.test")) {
      state.SkipWithError("transaction failed");
      break;
    }
    auto w = (*c)->Data();
    if (!w || w->Write(msg) || !w->Close() || (*c)->Quit()) {
      state.SkipWithError("data failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * msg.size());
}
BENCHMARK(BM_SendMessage)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(25 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_CreateDkimKey(benchmark::State& state) {
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto key = dkim::createKeyForDomain(ctx, "example.test", "mail",
                                        static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_CreateDkimKey)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
