// The console's HTTP and HTTPS servers: one listener per server and
// generation, serving a request handler until the generation ends.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/sync/chan.h"

namespace vorn::web {

// The certificate and key files (PEM) of the HTTPS server.
struct SslParams {
  std::string Cert;
  std::string Key;
};

// Every request reaches the handler with its whole body read.
using Handler =
    std::function<void(const httplib::Request&, httplib::Response&)>;

// The limits every console server runs with.
struct Limits {
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{10};
  std::chrono::seconds keep_alive{5};
  std::size_t max_body = 64 << 20;
  std::size_t threads = 64;
  // How long the shutdown waits for running requests.
  std::chrono::milliseconds shutdown_limit{1000};
};

// Serves `handler` on every local interface at `port` (with TLS when `ssl`
// is given) until `ctx` ends, then shuts the server down and returns. True
// goes on `done` when the server has stopped serving, also when it could
// not start; that failure is one "listen failed: ..." line.
void StartServer(const context::Context& ctx, int64_t port,
                 std::optional<SslParams> ssl, Handler handler,
                 std::shared_ptr<sync::Chan<bool>> done,
                 const Limits& limits = {});

}  // namespace vorn::web
