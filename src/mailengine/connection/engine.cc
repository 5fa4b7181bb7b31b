/*
 * Holds the parts of a mail session's life that do not depend on the session type, for the
 * templates in the header to call. PeerOf gathers the facts a session is made from, Open runs
 * before the greeting, and Finished and CloseConn run on the way out.
 */
#include "mailengine/connection/engine.h"

#include <cerrno>

#include "lib/helpers/uuid.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"

namespace vorn::connection {

void CloseConn(const Context& ctx, net::Conn& conn) {
  Error err = conn.Close();
  // A second close is normal: the watcher in Greet may have closed the connection at the time
  // limit before Run does.
  if (!err || commerr::Is(err, net::ErrClosed)) return;
  journal::Debug(ctx, commerr::Trace(err));
}

bool ClientGone(const Error& err) {
  return commerr::Is(err, commerr::ErrEOF) ||
         commerr::Is(err, net::ErrClosed) || commerr::Errno(err) == ECONNRESET;
}

// Only reads from `conn`. NewSession moves the connection after this succeeds, so on failure
// Engine still owns it and closes it.
commerr::Result<Peer> PeerOf(const Context& ctx, const net::Conn& conn) {
  auto ssl = util::CertKeyExists(ctx);
  if (!ssl) return commerr::Fail(commerr::Trace(ssl.error()));
  auto sid = helpers::NewUUIDHex();
  if (!sid) return commerr::Fail(commerr::Trace(sid.error()));
  net::HostPort remote = net::SplitHostPort(conn.RemoteAddr());
  return Peer{*std::move(sid), std::move(remote.host), remote.port, *ssl};
}

namespace internal {

commerr::Result<Opening> Open(const Context& ctx, const Journal& journal,
                              std::string_view sid, std::string_view ip) {
  const auto& settings = vornsettings::FromContext(ctx);
  Opening opening;
  auto log_open_close = settings.Log.ConnOpenClose.Get(ctx);
  if (!log_open_close) return commerr::Fail(log_open_close.error());
  opening.log_open_close = *log_open_close;
  if (opening.log_open_close) {
    // Written before the TLS setting is read, so a failure there still leaves the opening line,
    // though no closing one follows.
    journal.info(sid,
                 std::string("Incoming connection from ") + std::string(ip));
  }
  auto need_tls = settings.Auth.NeedTLS.Get(ctx);
  if (!need_tls) return commerr::Fail(need_tls.error());
  opening.need_tls = *need_tls;
  return opening;
}

void Finished(const Journal& journal, std::string_view sid) {
  journal.info(sid, "Session finished.");
}

}  // namespace internal
}  // namespace vorn::connection
