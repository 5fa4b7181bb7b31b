#include "main/server.h"

#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "control/control.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "main/engines.h"
#include "main/listener.h"
#include "main/queue_loop.h"
#include "main/timer_task.h"
#include "main/web_console.h"
#include "plugins/loader.h"
#include "plugins/settingsdb/settingsdb.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "security/security.h"
#include "util/tls.h"

namespace vorn::main {
namespace {

using commerr::Error;
using context::Context;
namespace base = vornsettings::base;

// Whether the certificate and key for implicit TLS exist. It is decided only
// in generations that have a settings database; a generation without one
// keeps the previous answer.
bool sslEnabled = false;

// The failure of a start-up step that ends the process with status 2.
[[noreturn]] void Exit2(const Error& err) {
  std::fprintf(stderr, "%s\n", err.Text().c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

Context newCV(const Context& root) {
  auto values = std::make_shared<vorntypes::CtxValuesStruct>();
  values->Debug = cfg::Ini.Log.Debug;
  values->NodeID = cfg::Cfg.NodeID;
  values->DataDir = cfg::Ini.Global.DataDir;
  return vorntypes::WithCtxValues(root, std::move(values));
}

Context newCP(const Context& ctx) {
  return vornsettings::WithSettings(ctx, vornsettings::New());
}

Error initTasks(const Context& ctx) {
  auto& values = vorntypes::CtxValues(ctx);
  auto db = settingsdb::GetSettingsDb(ctx);
  if (!db) return commerr::Trace(db.error());
  values.Settings = *db;
  if (!values.Settings) return {};
  auto server_name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server_name) return commerr::Trace(server_name.error());
  if (server_name->empty()) {
    if (Error err = vornsettings::InitSettings(ctx)) return commerr::Trace(err);
  }
  auto ssl = util::CertKeyExists(ctx);
  sslEnabled = ssl && *ssl;
  if (!ssl) return commerr::Trace(ssl.error());
  return {};
}

// Expired bans are lifted this often even when no one reads the list.
constexpr auto kBanSweepPeriod = std::chrono::seconds(60);

// A task of the generation with the channel it reports its end on.
struct Task {
  std::shared_ptr<sync::Chan<bool>> done = std::make_shared<sync::Chan<bool>>(1);
  std::thread thread;

  void Wait() {
    done->Recv();
    thread.join();
  }
};

// Starts `run(done)` as the task in `slot`. A thread that cannot be created
// is a start-up failure.
template <typename Fn>
void Start(std::optional<Task>& slot, Fn run) {
  slot.emplace();
  try {
    slot->thread = std::thread(run, slot->done);
  } catch (const std::system_error& e) {
    slot.reset();
    Exit2(commerr::Trace(commerr::New(fmt::format("start task: {}", e.what()))));
  }
}

// The tasks the wind-down waits for; each is absent when not started.
struct Tasks {
  std::optional<Task> smtp, smtps, imap, imaps, queue, ban_sweep, control, web;
  ListenerDeps deps_smtp, deps_imap;
};

ListenerDeps DepsFor(const std::string& service) {
  return {security::IsBanned, util::GetTLSConfig, EngineFor(service)};
}

// The listeners, the queue timer, the ban sweep and the control service of
// a generation with a settings database. A listener setting that cannot be
// read ends the process.
void StartServices(const Context& ctx, Tasks& tasks) {
  const auto& s = vornsettings::FromContext(ctx);
  std::string smtp_ip, imap_ip;
  int64_t smtp_max = 0, imap_max = 0;
  Error err = noerrors::PanicToError([&] {
    smtp_ip = s.SMTP.ListenIP.MustGet(ctx);
    imap_ip = s.IMAP.ListenIP.MustGet(ctx);
    smtp_max = s.SMTP.MaxClients.MustGet(ctx);
    imap_max = s.IMAP.MaxClients.MustGet(ctx);
  });
  if (err) Exit2(commerr::Trace(err));
  bool queue = vorntypes::CtxValues(ctx).Queue() != nullptr;
  tasks.deps_smtp = DepsFor("SMTP");
  tasks.deps_imap = DepsFor("IMAP");

  auto start = [&](std::optional<Task>& slot, const char* name, const std::string& ip,
                   const base::Int64& port_holder, int64_t max, bool tls,
                   const ListenerDeps& deps) {
    int64_t port = 0;
    if (Error e = noerrors::PanicToError([&] { port = port_holder.MustGet(ctx); })) {
      Exit2(commerr::Trace(e));
    }
    ServiceSpec spec{name, ip, port, max, tls};
    spec.refusal = RefusalFor(name);
    spec.write_stall = WriteStallLimit();
    Start(slot, [ctx, spec = std::move(spec), &deps](auto done) {
      service(ctx, std::move(done), spec, deps);
    });
  };
  if (queue) {
    start(tasks.smtp, "SMTP", smtp_ip, s.SMTP.PlainListenPort, smtp_max, false, tasks.deps_smtp);
  }
  start(tasks.imap, "IMAP", imap_ip, s.IMAP.PlainListenPort, imap_max, false, tasks.deps_imap);
  if (sslEnabled) {
    if (queue) {
      start(tasks.smtps, "SMTPS", smtp_ip, s.SMTP.SslListenPort, smtp_max, true, tasks.deps_smtp);
    }
    start(tasks.imaps, "IMAPS", imap_ip, s.IMAP.SslListenPort, imap_max, true, tasks.deps_imap);
  }
  if (queue) {
    auto wake = QueueWakes() ? vorntypes::CtxValues(ctx).QueueWake : nullptr;
    Start(tasks.queue, [ctx, wake](auto done) {
      queueLoop(ctx, std::move(done), QueuePassFunc(), QueuePeriod(), wake);
    });
  }
  Start(tasks.ban_sweep, [ctx](auto done) {
    timerTask(ctx, std::move(done), kBanSweepPeriod, [](const Context& c) {
      if (auto kept = security::GetBannedIPs(c); !kept) {
        journal::Debug(c, commerr::Trace(kept.error()));
      }
    });
  });
  Start(tasks.control, [ctx, port = cfg::Ini.WEB.CtlPort](auto done) {
    control::StartRPC(ctx, port);
    done->Send(true);
  });
}

// After the context is cancelled: the console, SMTP side, queue, IMAP
// side, ban sweep, control service, settings database, in that order. The
// console goes first so that a request it is still answering (a settings
// save) finishes against open databases, before the next generation reads
// the settings.
void WindDown(const Context& ctx, Tasks& tasks) {
  auto& values = vorntypes::CtxValues(ctx);
  tasks.web->Wait();
  if (!values.Settings) return;
  for (auto* task : {&tasks.queue, &tasks.smtp, &tasks.smtps}) {
    if (*task) (*task)->Wait();
  }
  if (auto queue = values.Queue()) {
    if (Error err = queue->Close(ctx)) journal::Debug(ctx, commerr::Trace(err));
  }
  for (auto* task : {&tasks.imap, &tasks.imaps, &tasks.ban_sweep, &tasks.control}) {
    if (*task) (*task)->Wait();
  }
  if (Error err = values.Settings->Close(ctx))
    journal::Debug(ctx, commerr::Trace(err));
}

}  // namespace

int RunServer(const ServerOptions& options) {
  for (;;) {
    // The generation's context and its two values.
    auto [root, cancel] = context::WithCancel(Context::Background());
    Context ctx = newCP(newCV(root));
    auto& values = vorntypes::CtxValues(ctx);

    if (Error err = plugins::LoadPlugins(ctx, options.registry)) Exit2(err);

    if (Error err = initTasks(ctx)) {
      Error traced = commerr::Trace(err);
      logutils::SystemError(traced.Text());
      Exit2(traced);
    }

    Tasks tasks;
    Start(tasks.web, [ctx](auto done) {
      startWebConsole(ctx, vornsettings::FromContext(ctx), sslEnabled, std::move(done));
    });

    options.signals->Subscribe(values.Restart);
    if (values.Settings) {
      // A queue that cannot be opened leaves the generation without
      // SMTP reception and queue timer.
      values.SetQueue(smtpqueue::GetQueue(ctx));
      StartServices(ctx, tasks);
    }
    if (options.on_running) options.on_running(ctx);

    // A restart request, or a signal (which closes the channel).
    bool restart = values.Restart->Recv().has_value();

    // Retiring the channel drops every later request without blocking
    // its sender.
    values.Restart->Close();
    options.signals->Unsubscribe();
    logutils::SystemInfo("Shutting down");
    cancel();
    WindDown(ctx, tasks);

    if (!restart) {
      logutils::SystemInfo("System exit");
      return 0;
    }
  }
}

}  // namespace vorn::main
