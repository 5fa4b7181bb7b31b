// Listener tasks: accept connections of one service under a connection
// limit and a ban test, and hand each to its protocol engine in a task of
// its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/net/conn.h"
#include "lib/net/tls.h"
#include "lib/sync/chan.h"

namespace vorn::main {

using context::Context;

// A protocol engine runs one whole session; it owns the connection and
// closes it when it returns.
using Engine = std::function<commerr::Error(const Context&, std::unique_ptr<net::Conn>,
                                            bool implicit_tls)>;

// What a listener asks of the rest of the server.
struct ListenerDeps {
  // Whether a client address is banned.
  std::function<commerr::Result<bool>(const Context&, const std::string& ip)> is_banned;
  // The server TLS configuration for an implicit-TLS connection.
  std::function<commerr::Result<std::shared_ptr<net::TlsConfig>>(const Context&)>
      tls_config;
  // The engine that serves the service.
  Engine engine;
};

struct ServiceSpec {
  std::string name;  // "SMTP", "SMTPS", "IMAP" or "IMAPS"
  std::string listen_ip;
  int64_t port = 0;
  int64_t max_clients = 0;
  bool implicit_tls = false;
  // How long an implicit-TLS client has for its handshake.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
  // The line sent to a client refused for the limit before it is closed;
  // none when empty (a client of an implicit-TLS service could not read it).
  std::string refusal;
  // How long a write to a client may wait without progress before the
  // connection is closed (net::Conn::SetWriteStallLimit).
  std::chrono::milliseconds write_stall = std::chrono::seconds(60);
};

// Runs the listener until `ctx` ends, then waits for its connection tasks,
// closes the listening socket and sends true on `done`. A port that cannot
// be bound ends the task at once. One client address holds at most half of
// the connection limit (rounded up), so that one client cannot lock all
// others out; a client over either limit gets the refusal line.
void service(const Context& ctx, std::shared_ptr<sync::Chan<bool>> done,
             const ServiceSpec& spec, const ListenerDeps& deps);

// The client address of a "host:port" text, without IPv6 brackets.
std::string ClientIP(const std::string& remote_addr);

}  // namespace vorn::main
