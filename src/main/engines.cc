#include "main/engines.h"

#include "lib/commerr/commerr.h"
#include "mailengine/imap/engine.h"
#include "mailengine/smtp/engine.h"

namespace vorn::main {
namespace {

// A service without an engine closes a connection as soon as it is
// admitted. The delivery engine is not part of the server yet: until it
// is, a queue tick does nothing.
commerr::Error EngineNotBuilt(const Context&, std::unique_ptr<net::Conn> conn,
                              bool) {
  return conn->Close();
}

commerr::Error QueuePassNotBuilt(const Context&) { return {}; }

}  // namespace

Engine EngineFor(const std::string& service_name) {
  if (service_name == "SMTP" || service_name == "SMTPS") return smtp::Engine;
  if (service_name == "IMAP" || service_name == "IMAPS") return imap::Engine;
  return EngineNotBuilt;
}

QueuePass QueuePassFunc() { return QueuePassNotBuilt; }

}  // namespace vorn::main
