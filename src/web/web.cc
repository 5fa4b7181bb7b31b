#include "web/web.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <system_error>
#include <thread>

#include "lib/net/tls.h"
#include "logutils/logutils.h"
#include "web/connection.h"
#include "web/listen_socket.h"

namespace vorn::web {
namespace {

using Clock = std::chrono::steady_clock;
using internal::ServerState;

// Why the certificate and key could not be loaded.
std::string TlsLoadError(const SslParams& ssl, const commerr::Error& err) {
  for (const std::string& path : {ssl.Cert, ssl.Key}) {
    std::ifstream file(path);
    if (!file) return fmt::format("open {}: {}", path, std::strerror(errno));
  }
  return err.Text();
}

// How long a refused connection is kept open, unread, before it is
// closed. A client that re-opens each connection as soon as it is closed
// would otherwise keep the server accepting and closing at full speed.
constexpr auto kRefusedHold = std::chrono::seconds(1);

// The refused connections being held, oldest first; at most `most` of
// them, so that a larger flood costs no more descriptors.
class RefusedConnections {
 public:
  explicit RefusedConnections(std::size_t most) : most_(most) {}

  void Hold(std::unique_ptr<net::Conn> conn, Clock::time_point now) {
    if (most_ == 0) return;
    if (held_.size() == most_) held_.pop_front();
    held_.push_back({now + kRefusedHold, std::move(conn)});
  }
  // Closes those whose time is over; answers how long, in milliseconds,
  // until the next one's is (-1: none held).
  int CloseExpired(Clock::time_point now) {
    while (!held_.empty() && held_.front().until <= now) held_.pop_front();
    if (held_.empty()) return -1;
    auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(held_.front().until - now);
    return static_cast<int>(wait.count());
  }

 private:
  struct Held {
    Clock::time_point until;
    std::unique_ptr<net::Conn> conn;
  };
  const std::size_t most_;
  std::deque<Held> held_;
};

// Accepts on `listen_fd` until `done_fd` (the context's) is readable, each
// connection served on a thread of its own. A connection over the limit,
// or over its address's share of it, is held unread for a while and
// closed.
void Accept(int listen_fd, int done_fd,
            const std::shared_ptr<ServerState>& server) {
  RefusedConnections refused(server->limits.max_connections);
  for (;;) {
    int timeout = refused.CloseExpired(Clock::now());
    pollfd fds[] = {{listen_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    // A stop leaves the waiting clients to the next server.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd =
        ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: the client waits in the backlog a little.
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    auto accepted = Clock::now();
    std::unique_ptr<net::Conn> conn = net::NewTcpConn(fd);
    if (!server->connections.Add(conn.get(),
                                 net::SplitHostPort(conn->RemoteAddr()).host)) {
      refused.Hold(std::move(conn), accepted);
      continue;
    }
    net::Conn* key = conn.get();
    try {
      std::thread(internal::ServeConnection, server, std::move(conn), accepted)
          .detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is closed, the server goes on.
      server->connections.Remove(key);
    }
  }
}

}  // namespace

void StartServer(const context::Context& ctx, int64_t port,
                 std::optional<SslParams> ssl, Handler handler,
                 std::shared_ptr<sync::Chan<bool>> done, const Limits& limits) {
  auto error_line =
      ssl ? logutils::HTTPSServerError : logutils::HTTPServerError;
  auto fail = [&](const std::string& why) {
    error_line(fmt::format("listen failed: {}\n", why));
    done->TrySend(true);
  };
  std::shared_ptr<net::TlsConfig> tls;
  if (ssl) {
    auto config = net::TlsConfig::Server(ssl->Cert, ssl->Key, "1.2");
    if (!config) return fail(TlsLoadError(*ssl, config.error()));
    tls = *config;
  }
  auto claim = internal::ListenClaim::Claim(port);
  if (!claim) return fail(claim.error().Text());

  auto server =
      std::make_shared<ServerState>(std::move(handler), limits, std::move(tls));
  std::thread acceptor(Accept, claim->fd(), ctx.DoneFd(), server);
  ctx.Wait();
  acceptor.join();
  if (!server->connections.Stop(limits.shutdown_limit)) {
    // Requests still running answer nobody; their threads end alone.
    error_line("service shutdown failed: context deadline exceeded\n");
  }
  done->TrySend(true);
}

void CloseListener(int64_t port) { internal::CloseUnclaimed(port); }

}  // namespace vorn::web
