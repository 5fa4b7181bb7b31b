// The connection layer of the console's servers: one thread per
// connection waits for requests, takes each head whole within its time
// limit, decides what its body may be and hands the request to the engine
// on a stream that holds the body to a minimal rate. Waiting clients hold
// no request thread of anyone else, so slow ones starve nobody.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/net/conn.h"
#include "lib/net/slots.h"
#include "lib/net/tls.h"
#include "web/engine.h"
#include "web/web.h"

namespace vorn::web::internal {

// The open connections of one server and whether each is serving a
// request, so that a stop closes the idle ones at once and lets the others
// finish their answer. One client address holds at most half of them.
class Connections {
 public:
  explicit Connections(std::size_t max) : slots_(static_cast<int64_t>(max)) {}

  // Registers `conn`, whose client has the address `ip`; false when the
  // server is full, the address holds its share, or the server is
  // stopping.
  bool Add(net::Conn* conn, const std::string& ip);
  // A request begins on `conn`; false when the server is stopping.
  bool Begin(net::Conn* conn);
  // The request on `conn` has been answered; false when the server is
  // stopping and the connection is to end.
  bool End(net::Conn* conn);
  void Remove(net::Conn* conn);
  // Closes every idle connection now, waits up to `limit` for the others
  // to end, then closes those too. True when all had ended in time.
  bool Stop(std::chrono::milliseconds limit);

 private:
  struct Entry {
    bool busy = false;
    uint64_t slot = 0;  // its unit of the limit
  };

  std::mutex mu_;
  std::condition_variable removed_;
  std::unordered_map<net::Conn*, Entry> conns_;
  net::ConnectionSlots slots_;
  bool stopping_ = false;
};

// What the connection threads of one server share; it lives as long as
// the last of them.
struct ServerState {
  ServerState(Handler handler, const Limits& limits,
              std::shared_ptr<net::TlsConfig> tls)
      : engine(std::move(handler), limits),
        limits(limits),
        connections(limits.max_connections),
        tls(std::move(tls)) {}

  Engine engine;
  const Limits limits;
  Connections connections;
  // The HTTPS server's configuration; null for plain HTTP.
  const std::shared_ptr<net::TlsConfig> tls;
};

// Serves the connection `conn`, accepted at `accepted` and registered with
// the server's connections, on the calling thread until it ends; then
// closes and unregisters it.
void ServeConnection(const std::shared_ptr<ServerState>& server,
                     std::unique_ptr<net::Conn> conn,
                     std::chrono::steady_clock::time_point accepted);

}  // namespace vorn::web::internal
