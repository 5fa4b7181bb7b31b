#include "web/web.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "lib/net/tls.h"
#include "logutils/logutils.h"
#include "web/connection.h"
#include "web/listen_socket.h"

namespace vorn::web {
namespace {

using internal::ServerState;

// Why the certificate and key could not be loaded.
std::string TlsLoadError(const SslParams& ssl, const commerr::Error& err) {
  for (const std::string& path : {ssl.Cert, ssl.Key}) {
    std::ifstream file(path);
    if (!file) return fmt::format("open {}: {}", path, std::strerror(errno));
  }
  return err.Text();
}

// Accepts on `listen_fd` until `done_fd` (the context's) is readable, each
// connection served on a thread of its own.
void Accept(int listen_fd, int done_fd,
            const std::shared_ptr<ServerState>& server) {
  for (;;) {
    pollfd fds[] = {{listen_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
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
    auto accepted = std::chrono::steady_clock::now();
    std::unique_ptr<net::Conn> conn = net::NewTcpConn(fd);
    if (!server->connections.Add(conn.get())) continue;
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
