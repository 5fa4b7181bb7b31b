#include "web/web.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "logutils/logutils.h"

namespace vorn::web {
namespace {

// Any path, including ones whose decoded form holds a line break.
constexpr char kAnyPath[] = "[\\s\\S]*";

// Only SO_REUSEADDR: a port that another socket listens on must still fail
// to bind. The socket takes IPv4 too.
void SocketOptions(socket_t sock) {
  int yes = 1, no = 0;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
}

// Why the certificate or key could not be loaded.
std::string TlsLoadError(const SslParams& ssl) {
  for (const std::string& path : {ssl.Cert, ssl.Key}) {
    std::ifstream file(path);
    if (!file) return fmt::format("open {}: {}", path, std::strerror(errno));
  }
  return "tls: failed to load the certificate and key";
}

// The request threads. The library shuts the queue down as soon as it
// stops accepting, before it waits for the running connections: that is
// when the server has stopped serving.
class RequestThreads : public httplib::TaskQueue {
 public:
  RequestThreads(std::size_t threads, std::function<void()> on_stop)
      : pool_(threads), on_stop_(std::move(on_stop)) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override {
    on_stop_();
    pool_.shutdown();
  }

 private:
  httplib::ThreadPool pool_;
  std::function<void()> on_stop_;
};

void Configure(httplib::Server& server, const Handler& handler,
               const Limits& limits, std::function<void()> on_stop) {
  std::size_t threads = limits.threads;
  server.new_task_queue = [threads, on_stop] {
    return new RequestThreads(threads, on_stop);
  };
  server.set_socket_options(SocketOptions);
  // Headers and body leave in separate writes; without this the second
  // waits for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(limits.read_timeout);
  server.set_write_timeout(limits.write_timeout);
  server.set_keep_alive_timeout(limits.keep_alive.count());
  server.set_payload_max_length(limits.max_body);

  auto without_body = [handler](const httplib::Request& req,
                                httplib::Response& res) {
    handler(Request(req), res);
  };
  server.Get(kAnyPath, without_body);
  server.Options(kAnyPath, without_body);
  // Bodies are read here, whatever their type, so that the library's own
  // form parsing (and its size bound) never runs; multipart forms are
  // parsed as they arrive, their files kept by Upload.
  auto with_body = [handler, memory = limits.upload_memory](
                       const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    Request full(req);
    bool read = false;
    if (req.is_multipart_form_data()) {
      std::size_t memory_left = memory;
      std::shared_ptr<Upload> upload;
      httplib::MultipartFormData* field = nullptr;
      read = reader(
          [&](const httplib::MultipartFormData& part) {
            upload.reset();
            field = nullptr;
            if (part.filename.empty()) {
              field = &full.files.emplace(part.name, part)->second;
            } else {
              upload = std::make_shared<Upload>(part.name, part.filename,
                                                part.content_type);
              full.uploads.push_back(upload);
            }
            return true;
          },
          [&](const char* data, std::size_t n) {
            if (upload) return upload->Append(data, n, memory_left);
            if (field) field->content.append(data, n);
            return true;
          });
    } else {
      read = reader([&](const char* data, std::size_t n) {
        full.body.append(data, n);
        return true;
      });
    }
    if (!read) return;
    handler(full, res);
  };
  server.Post(kAnyPath, with_body);
  server.Put(kAnyPath, with_body);
  server.Patch(kAnyPath, with_body);
  server.Delete(kAnyPath, with_body);
}

}  // namespace

void StartServer(const context::Context& ctx, int64_t port,
                 std::optional<SslParams> ssl, Handler handler,
                 std::shared_ptr<sync::Chan<bool>> done, const Limits& limits) {
  auto error_line =
      ssl ? logutils::HTTPSServerError : logutils::HTTPServerError;
  std::shared_ptr<httplib::Server> server;
  if (ssl) {
    server = std::make_shared<httplib::SSLServer>(ssl->Cert.c_str(),
                                                  ssl->Key.c_str());
  } else {
    server = std::make_shared<httplib::Server>();
  }

  // The listener task reports on `finished` as well, so that the shutdown
  // below knows whether it has ended.
  auto finished = std::make_shared<sync::Chan<bool>>(1);
  // The end of serving is reported once, whichever way it comes.
  auto sent = std::make_shared<std::atomic<bool>>(false);
  auto report = [done, sent] {
    if (!sent->exchange(true)) done->TrySend(true);
  };
  std::string failure;
  if (!server->is_valid()) {
    failure = TlsLoadError(*ssl);
  } else {
    Configure(*server, handler, limits, report);
    if (!server->bind_to_port("::", static_cast<int>(port))) {
      failure = fmt::format("listen tcp :{}: {}", port, std::strerror(errno));
    }
  }
  std::thread listener;
  if (!failure.empty()) {
    error_line(fmt::format("listen failed: {}\n", failure));
    report();
    finished->TrySend(true);
  } else {
    listener = std::thread([server, report, finished] {
      server->listen_after_bind();
      report();
      finished->TrySend(true);
    });
  }

  ctx.Wait();
  if (!listener.joinable()) return;
  // The library ignores a stop before its listener runs, so the stop is
  // made once the listener is seen running.
  std::optional<std::chrono::steady_clock::time_point> stopped;
  for (;;) {
    if (!stopped && server->is_running()) {
      server->stop();
      stopped = std::chrono::steady_clock::now();
    }
    if (finished->RecvFor(std::chrono::milliseconds(10))) {
      listener.join();
      return;
    }
    if (stopped &&
        std::chrono::steady_clock::now() - *stopped > limits.shutdown_limit)
      break;
  }
  // Requests still running: the server is left to finish them alone.
  error_line("service shutdown failed: context deadline exceeded\n");
  listener.detach();
}

}  // namespace vorn::web
