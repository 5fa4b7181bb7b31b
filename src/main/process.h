// The whole life of a server process, shared by vorn and the test server:
// the process settings, the configuration file and the system record,
// then generations over the given plugins until a signal ends them.
#pragma once

#include <memory>
#include <vector>

#include "lib/vorntypes/plugin.h"

namespace vorn::main {

// Called by main() before any other thread exists; answers the exit
// status: 1 when the configuration file lacks a section, 2 when the
// configuration cannot be loaded, else the server's.
int RunProcess(std::vector<std::shared_ptr<vorntypes::Plugin>> registry);

}  // namespace vorn::main
