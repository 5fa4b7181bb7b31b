#include "main/engines.h"

#include "lib/commerr/commerr.h"

namespace vorn::main {
namespace {

// The SMTP and IMAP sessions and the delivery engine are not part of the
// server yet. Until they are, a connection is closed as soon as it is
// admitted (an implicit-TLS one after the listener's handshake) and a queue
// tick does nothing.
commerr::Error EngineNotBuilt(const Context&, std::unique_ptr<net::Conn> conn, bool) {
  return conn->Close();
}

commerr::Error QueuePassNotBuilt(const Context&) { return {}; }

}  // namespace

Engine EngineFor(const std::string&) { return EngineNotBuilt; }

QueuePass QueuePassFunc() { return QueuePassNotBuilt; }

}  // namespace vorn::main
