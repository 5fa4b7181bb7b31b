// The web-console task of a generation: the console's HTTP server and,
// with TLS, its HTTPS server.
#pragma once

#include <memory>

#include "lib/context/context.h"
#include "lib/sync/chan.h"
#include "lib/vornsettings/settings.h"

namespace vorn::main {

// Starts the servers on the configuration file's ports and reports on
// `done` when every one of them has stopped serving. The certificate and
// key are read from the settings only when `tls` is set.
void startWebConsole(const context::Context& ctx,
                     const vornsettings::Settings& settings, bool tls,
                     std::shared_ptr<sync::Chan<bool>> done);

}  // namespace vorn::main
