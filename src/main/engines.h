// What each service's connections are handed to, and what a queue tick
// runs.
#pragma once

#include <chrono>
#include <string>

#include "main/listener.h"
#include "main/queue_loop.h"

namespace vorn::main {

// The engine of a service: "SMTP" and "SMTPS" are served by the SMTP
// engine, "IMAP" and "IMAPS" by the IMAP engine; any other name's
// connections are closed as soon as they are admitted.
Engine EngineFor(const std::string& service_name);

// The line a client of the service gets when the listener refuses it for
// its connection limits: a 421 reply for plain SMTP, a BYE for plain IMAP,
// and none for the implicit-TLS services, whose clients expect a handshake.
std::string RefusalFor(const std::string& service_name);

// How long a write to any client may wait without progress: 60 seconds,
// or in a test build the milliseconds in VORN_TEST_WRITE_STALL_MS.
std::chrono::milliseconds WriteStallLimit();

// One queue pass.
QueuePass QueuePassFunc();

}  // namespace vorn::main
