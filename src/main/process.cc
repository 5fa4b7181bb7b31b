#include "main/process.h"

#include <sys/resource.h>

#include <cstdio>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/process.h"
#include "main/allocator.h"
#include "main/server.h"
#include "main/signals.h"

namespace vorn::main {

int RunProcess(std::vector<std::shared_ptr<vorntypes::Plugin>> registry) {
  // Before any thread exists, so that only the signal thread takes them.
  SignalRouter::BlockSignals();
  StartAllocatorPurge();
  // Every connection holds a descriptor: allow as many as the system lets
  // this process have.
  if (rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                    files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Before the settings database is opened.
  if (commerr::Error err = sqlitedb::ConfigureForServer()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }
  if (commerr::Error err = cfg::LoadIni()) {
    if (commerr::Is(err, cfg::ErrIniSectionMissing)) return 1;
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }
  if (commerr::Error err = cfg::LoadCfg()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 2;
  }

  static SignalRouter signals;
  signals.Start();
  ServerOptions options;
  options.registry = std::move(registry);
  options.signals = &signals;
  // Every task of the last generation has been joined by its wind-down.
  return RunServer(options);
}

}  // namespace vorn::main
