/*
 * Connects the SMTP session to the shared connection engine by filling in its protocol table: the
 * journal, a time limit of thirty minutes, the banner and the command loop. kControls lists the
 * session errors by which that loop tells how a command ended.
 */
#include "mailengine/smtp/engine.h"

#include <chrono>

#include "mailengine/connection/engine.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp {
namespace {

using commerr::Error;
using context::Context;
using session::Session;

std::chrono::steady_clock::duration SessionLimit() {
  return std::chrono::minutes(30);
}

constexpr connection::Controls kControls = {
    .end = &session::ErrQuit,
    .starttls = &session::ErrStartTLS,
    .next = &session::ErrContinue,
    .counted = &session::ErrSyntaxError,
};

constexpr connection::Protocol<Session> kSMTP = {
    .journal = session::kJournal,
    .limit = &SessionLimit,
    .banner = [](const Context& ctx, Session& s) { return s.Banner(ctx); },
    .serve =
        [](const Context& ctx, Session& s) {
          return connection::Commands(ctx, s, kControls, [] { return false; });
        },
    .finish = nullptr,
};

}  // namespace

// Takes over conn, which is null for the caller afterwards.
Error Engine(const Context& root, std::unique_ptr<net::Conn> conn, bool tls) {
  return connection::Engine(root, std::move(conn), tls, kSMTP);
}

}  // namespace vorn::smtp
