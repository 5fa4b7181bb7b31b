// What each service's connections are handed to, and what a queue tick
// runs.
#pragma once

#include <string>

#include "main/listener.h"
#include "main/queue_loop.h"

namespace vorn::main {

// The engine of a service: "SMTP" and "SMTPS" are served by the SMTP
// engine, every other name by the IMAP engine.
Engine EngineFor(const std::string& service_name);

// One queue pass.
QueuePass QueuePassFunc();

}  // namespace vorn::main
