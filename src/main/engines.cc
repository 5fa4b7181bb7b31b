#include "main/engines.h"

#include "lib/commerr/commerr.h"
#include "mailengine/smtp/engine.h"

namespace vorn::main {
namespace {

// The IMAP sessions and the delivery engine are not part of the server
// yet. Until they are, a connection is closed as soon as it is
// admitted (an implicit-TLS one after the listener's handshake) and a queue
// tick does nothing.
commerr::Error EngineNotBuilt(const Context&, std::unique_ptr<net::Conn> conn,
                              bool) {
  return conn->Close();
}

commerr::Error QueuePassNotBuilt(const Context&) { return {}; }

}  // namespace

Engine EngineFor(const std::string& service_name) {
  if (service_name == "SMTP" || service_name == "SMTPS") return smtp::Engine;
  return EngineNotBuilt;
}

QueuePass QueuePassFunc() { return QueuePassNotBuilt; }

}  // namespace vorn::main
