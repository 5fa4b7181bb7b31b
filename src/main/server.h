// The life of the server: generations of a root context with its values,
// plugins, settings database and tasks, each ended by a restart request
// (a new generation follows) or a signal (the process ends).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "main/signals.h"

namespace vorn::main {

struct ServerOptions {
  // The plugin objects registered in every generation.
  std::vector<std::shared_ptr<vorntypes::Plugin>> registry;
  SignalRouter* signals = nullptr;
  // Called with each generation's context once the generation runs
  // (tests use it to follow generations).
  std::function<void(const context::Context&)> on_running;
};

// Runs generations until a signal arrives; answers the exit status. The
// configuration file and the system record must be loaded.
int RunServer(const ServerOptions& options);

}  // namespace vorn::main
