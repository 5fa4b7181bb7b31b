/*
 * Maps a service name, compared exactly and with its case, to the function that serves its
 * connections and to the line sent on refusal. An unknown name is no error: its connections are
 * closed and its refusal is empty, so the listener sends nothing.
 */
#include "main/engines.h"

#include "lib/commerr/commerr.h"
#include "mailengine/imap/engine.h"
#include "mailengine/smtp/engine.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/process_queue.h"

namespace vorn::main {
namespace {

// A service without an engine closes a connection as soon as it is
// admitted.
commerr::Error EngineNotBuilt(const Context&, std::unique_ptr<net::Conn> conn,
                              bool) {
  // A close error goes back to the listener, which journals it.
  return conn->Close();
}

}  // namespace

Engine EngineFor(const std::string& service_name) {
  if (service_name == "SMTP" || service_name == "SMTPS") return smtp::Engine;
  if (service_name == "IMAP" || service_name == "IMAPS") return imap::Engine;
  return EngineNotBuilt;
}

std::string RefusalFor(const std::string& service_name) {
  if (service_name == "SMTP")
    return "421 Too many connections. Try again later";
  if (service_name == "IMAP")
    return "* BYE Too many connections. Try again later";
  return "";
}

QueuePass QueuePassFunc() {
  return [](const Context& ctx) {
    return plugin_smtpqueue_sqlitefiles::delivery::ProcessQueue(ctx);
  };
}

}  // namespace vorn::main
