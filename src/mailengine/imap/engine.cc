#include "mailengine/imap/engine.h"

#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/helpers/fresh_thread.h"
#include "lib/journal/journal.h"
#include "lib/net/tls.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"
#include "mailengine/imap/session/session.h"
#include "util/tls.h"

namespace vorn::imap {
namespace {

using commerr::Error;
using context::Context;

// A close that fails for a reason worth knowing becomes a debug line.
void CloseConn(const Context& ctx, net::Conn& conn) {
  Error err = conn.Close();
  if (!err || commerr::Is(err, net::ErrClosed) ||
      err.Text().find("failed to send closeNotify alert") !=
          std::string::npos) {
    return;
  }
  journal::Debug(ctx, commerr::Trace(err));
}

Error StartTLS(const Context& ctx, session::Session& s) {
  auto config = util::GetTLSConfig(ctx);
  if (!config) return commerr::Trace(config.error());
  s.SwitchTLS(net::ServerTLS(std::move(s.Conn), *config));
  return {};
}

// Runs the session's commands until it ends, or until its client goes
// quiet (`quiet` set).
Error ServeUntilQuiet(const Context& ctx, session::Session& s, bool& quiet) {
  while (!ctx.Done()) {
    if (s.GoneQuiet()) {
      quiet = true;
      return {};
    }
    Error result = s.Process(ctx);
    Error plain = commerr::UnTrace(result);
    if (plain == session::ErrLogout) return {};
    if (plain == session::ErrStartTLS) {
      if (Error err = StartTLS(ctx, s)) return err;
      continue;
    }
    if (plain == session::ErrContinue ||
        plain == vornerrors::ErrImapSyntaxError) {
      continue;
    }
    return commerr::Trace(result);
  }
  return {};
}

// Commands run on a thread of their own that ends when the client goes
// quiet; this thread, which only waits, holds nothing of theirs while the
// session waits for its next command.
Error Serve(const Context& ctx, session::Session& s) {
  for (;;) {
    bool quiet = false;
    Error result;
    helpers::RunOnFreshThread(helpers::kConnectionStack,
                              [&] { result = ServeUntilQuiet(ctx, s, quiet); });
    if (!quiet) return result;
    s.WaitCommand();
  }
}

// Greets the client and serves it; the session is made. On the way out the
// journal line comes first, then the mailbox engine is closed; the caller
// closes the connection.
Error Greet(const Context& ctx, session::Session& s, net::Conn& base) {
  const auto& settings = vornsettings::FromContext(ctx);
  auto log_open_close = settings.Log.ConnOpenClose.Get(ctx);
  if (!log_open_close) return commerr::Trace(log_open_close.error());
  if (*log_open_close) {
    logutils::IMAPSessionInfo(s.Sid, "Incoming connection from " + s.SenderIP);
  }
  auto need_tls = settings.Auth.NeedTLS.Get(ctx);
  if (!need_tls) return commerr::Trace(need_tls.error());
  s.AuthNeedTLS = *need_tls;
  s.Banner();

  // Closing the connection wakes a read that waits when the session's time
  // is up or the server stops.
  auto watcher =
      context::AfterDone(ctx, [&ctx, &base] { CloseConn(ctx, base); });
  Error err = Serve(ctx, s);
  if (*log_open_close) logutils::IMAPSessionInfo(s.Sid, "Session finished.");
  if (s.Mbox) {
    if (Error closed = s.Mbox->Close(ctx))
      journal::Debug(ctx, commerr::Trace(closed));
    s.Mbox.reset();
  }
  return err;
}

Error Run(const Context& ctx, std::unique_ptr<net::Conn>& conn, bool tls) {
  net::Conn& base = *conn;
  auto made = session::New(ctx, tls, conn);
  if (!made) return commerr::Trace(made.error());
  // The connection given to the engine lives inside the session (wrapped
  // after STARTTLS) until the session is gone.
  Error err = Greet(ctx, **made, base);
  CloseConn(ctx, base);
  return err;
}

}  // namespace

Error Engine(const Context& root, std::unique_ptr<net::Conn> conn, bool tls) {
  auto [ctx, cancel] = context::WithTimeout(root, session::SessionLimit());
  Error err = Run(ctx, conn, tls);
  if (conn) CloseConn(ctx, *conn);  // the session was never made
  cancel();
  return err;
}

}  // namespace vorn::imap
