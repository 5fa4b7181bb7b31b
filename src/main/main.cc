// The vorn process. It takes no options; see README.md.
#include <cstdio>
#include <cstdlib>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "lib/commerr/commerr.h"
#include "main/server.h"
#include "main/signals.h"
#include "plugins/registry.h"

int main() {
  using namespace vorn;
  // Before any thread exists, so that only the signal thread takes them.
  main::SignalRouter::BlockSignals();

  if (commerr::Error err = cfg::LoadIni()) {
    if (commerr::Is(err, cfg::ErrIniSectionMissing)) return 1;
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }
  if (commerr::Error err = cfg::LoadCfg()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }

  static main::SignalRouter signals;
  signals.Start();
  main::ServerOptions options;
  options.registry = plugins::Registry();
  options.signals = &signals;
  int status = main::RunServer(options);
  // The control service's thread is not awaited and may still be stopping
  // its server: end without running static destructors under it. Every
  // database was closed by the wind-down.
  std::fflush(nullptr);
  std::_Exit(status);
}
