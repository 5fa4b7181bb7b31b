// The life of a mail client's connection that the IMAP and SMTP servers
// share: the session's set-up, the time limit, the opening and closing
// journal lines, the greeting, the command loop's control values, STARTTLS
// and the close. Each protocol gives its session type and its differences
// as a Protocol.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/net/conn.h"
#include "lib/net/tls.h"
#include "util/tls.h"

namespace vorn::connection {

using commerr::Error;
using context::Context;

// One protocol's session journal lines, at information and warning
// priority.
struct Journal {
  void (*info)(std::string_view sid, std::string_view msg);
  void (*warn)(std::string_view sid, std::string_view msg);
  // How the line before a login check begins: the two protocols spell it
  // apart ("Trying to auth:" and "Trying to auth.").
  std::string_view trying;
  // What the debug line for a SASL answer that is not base64 calls it:
  // "SASL response" and "AUTH response".
  std::string_view sasl_response;
};

// The control values by which a session's Process steers the command loop.
struct Controls {
  const Error* end;       // the session is over
  const Error* starttls;  // the reply went out: switch to TLS and go on
  const Error* next;      // go on
  const Error* counted;   // a counted syntax error, already answered: go on
};

// What tells one protocol's sessions apart. The session type S has Sid,
// SenderIP, SenderPort, sslAvailable, AuthNeedTLS, Conn, a constructor from
// (connection, tls), SwitchTLS(connection) and Process(ctx).
template <typename S>
struct Protocol {
  Journal journal;
  // How long a session may last, whatever its client does.
  std::chrono::steady_clock::duration (*limit)();
  // Sends the greeting; an error ends the session before it began.
  Error (*banner)(const Context& ctx, S& s);
  // Runs the session's commands until it ends (see Commands).
  Error (*serve)(const Context& ctx, S& s);
  // Gives back what the session holds, after its closing line; may be null.
  void (*finish)(const Context& ctx, S& s);
};

// Closes `conn`; a failure other than an already closed connection
// becomes a debug line.
void CloseConn(const Context& ctx, net::Conn& conn);

// Whether a failed read means that the client is gone: the end of the
// stream, a connection closed on this side, or one reset by the peer.
bool ClientGone(const Error& err);

// What a session knows of its connection from the start.
struct Peer {
  std::string sid;  // a fresh identifier for the journal lines
  std::string ip;
  int port = 0;
  bool ssl_available = false;  // a certificate and key are configured
};
commerr::Result<Peer> PeerOf(const Context& ctx, const net::Conn& conn);

// The session of a fresh connection. On failure `conn` is left with the
// caller.
template <typename S>
commerr::Result<std::unique_ptr<S>> NewSession(
    const Context& ctx, bool tls, std::unique_ptr<net::Conn>& conn) {
  auto peer = PeerOf(ctx, *conn);
  if (!peer) return commerr::Fail(peer.error());
  auto s = std::make_unique<S>(std::move(conn), tls);
  s->Sid = std::move(peer->sid);
  s->SenderIP = std::move(peer->ip);
  s->SenderPort = peer->port;
  s->sslAvailable = peer->ssl_available;
  return s;
}

// Wraps the session's connection in TLS after its STARTTLS reply.
template <typename S>
Error StartTLS(const Context& ctx, S& s) {
  auto config = util::GetTLSConfig(ctx);
  if (!config) return commerr::Trace(config.error());
  s.SwitchTLS(net::ServerTLS(std::move(s.Conn), *config));
  return {};
}

// Runs the session's commands while the context lives, until one ends the
// session or `pause()`, asked before each command, answers true. No error
// on an orderly end.
template <typename S, typename Pause>
Error Commands(const Context& ctx, S& s, const Controls& c, Pause pause) {
  while (!ctx.Done()) {
    if (pause()) return {};
    Error result = s.Process(ctx);
    Error plain = commerr::UnTrace(result);
    if (plain == *c.end) return {};
    if (plain == *c.starttls) {
      if (Error err = StartTLS(ctx, s)) return err;
      continue;
    }
    if (plain == *c.next || plain == *c.counted) continue;
    return commerr::Trace(result);
  }
  return {};
}

namespace internal {

// Reads "LogConnOpenClose", writes the opening line when it is on, then
// reads whether logins need TLS.
struct Opening {
  bool log_open_close = false;
  bool need_tls = false;
};
commerr::Result<Opening> Open(const Context& ctx, const Journal& journal,
                              std::string_view sid, std::string_view ip);
void Finished(const Journal& journal, std::string_view sid);

// Greets the client and serves it; the session is made. On the way out
// the closing line comes first, then the protocol's finish; the caller
// closes the connection.
template <typename S>
Error Greet(const Context& ctx, S& s, net::Conn& base, const Protocol<S>& p) {
  auto opening = Open(ctx, p.journal, s.Sid, s.SenderIP);
  if (!opening) return commerr::Trace(opening.error());
  s.AuthNeedTLS = opening->need_tls;
  if (Error err = p.banner(ctx, s)) return err;

  // Closing the connection wakes a read that waits when the session's time
  // is up or the server stops.
  auto watcher =
      context::AfterDone(ctx, [&ctx, &base] { CloseConn(ctx, base); });
  Error err = p.serve(ctx, s);
  if (opening->log_open_close) Finished(p.journal, s.Sid);
  if (p.finish) p.finish(ctx, s);
  return err;
}

template <typename S>
Error Run(const Context& ctx, std::unique_ptr<net::Conn>& conn, bool tls,
          const Protocol<S>& p) {
  net::Conn& base = *conn;
  auto made = NewSession<S>(ctx, tls, conn);
  if (!made) return commerr::Trace(made.error());
  // The connection given to the engine lives inside the session (wrapped
  // after STARTTLS) until the session is gone.
  Error err = Greet(ctx, **made, base, p);
  CloseConn(ctx, base);
  return err;
}

}  // namespace internal

// Serves `conn` (already TLS when `tls` is set) under the protocol's
// session limit and closes it. No error on an orderly end, else the traced
// error that ended the session.
template <typename S>
Error Engine(const Context& root, std::unique_ptr<net::Conn> conn, bool tls,
             const Protocol<S>& p) {
  auto [ctx, cancel] = context::WithTimeout(root, p.limit());
  Error err = internal::Run(ctx, conn, tls, p);
  if (conn) CloseConn(ctx, *conn);  // the session was never made
  cancel();
  return err;
}

}  // namespace vorn::connection
