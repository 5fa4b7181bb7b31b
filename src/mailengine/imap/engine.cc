#include "mailengine/imap/engine.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/fresh_thread.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/connection/engine.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap {
namespace {

using commerr::Error;
using context::Context;
using session::Session;

constexpr connection::Controls kControls = {
    .end = &session::ErrLogout,
    .starttls = &session::ErrStartTLS,
    .next = &session::ErrContinue,
    .counted = &vornerrors::ErrImapSyntaxError,
};

// Commands run on a thread of their own that ends when the client goes
// quiet; this thread, which only waits, holds nothing of theirs while the
// session waits for its next command.
Error Serve(const Context& ctx, Session& s) {
  for (;;) {
    bool quiet = false;
    Error result;
    helpers::RunOnFreshThread(helpers::kConnectionStack, [&] {
      result = connection::Commands(ctx, s, kControls,
                                    [&] { return quiet = s.GoneQuiet(); });
    });
    if (!quiet) return result;
    s.WaitCommand();
  }
}

// The mailbox engine closes after the session's closing line.
void CloseMailbox(const Context& ctx, Session& s) {
  if (!s.Mbox) return;
  if (Error closed = s.Mbox->Close(ctx))
    journal::Debug(ctx, commerr::Trace(closed));
  s.Mbox.reset();
}

constexpr connection::Protocol<Session> kIMAP = {
    .journal = session::kJournal,
    .limit = &session::SessionLimit,
    .banner = [](const Context&, Session& s) -> Error {
      s.Banner();
      return {};
    },
    .serve = &Serve,
    .finish = &CloseMailbox,
};

}  // namespace

Error Engine(const Context& root, std::unique_ptr<net::Conn> conn, bool tls) {
  return connection::Engine(root, std::move(conn), tls, kIMAP);
}

}  // namespace vorn::imap
