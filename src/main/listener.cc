#include "main/listener.h"

#include <fmt/core.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/helpers/fresh_thread.h"
#include "lib/helpers/net_reader.h"
#include "lib/journal/journal.h"
#include "lib/net/descriptor.h"
#include "lib/net/listener.h"
#include "lib/net/slots.h"
#include "logutils/logutils.h"

namespace vorn::main {
namespace {

// Accept failures for want of descriptors or memory are retried after a
// pause that starts here and doubles up to the longest.
constexpr auto kFirstBackOff = std::chrono::milliseconds(5);
constexpr auto kLongestBackOff = std::chrono::seconds(1);
// Refused connections are written at most once per this period.
constexpr auto kFloodLinePeriod = std::chrono::seconds(1);

void CloseQuietly(const Context& ctx, net::Conn& conn) {
  if (commerr::Error err = conn.Close())
    journal::Debug(ctx, commerr::Trace(err));
}

// Sends `refusal` (when there is one) and closes. The write never waits:
// the accept loop must not stall on a client that does not read, and a
// fresh connection takes a short line at once.
void Refuse(const Context& ctx, net::Conn& conn, const std::string& refusal) {
  if (!refusal.empty()) {
    conn.SetWriteDeadline(std::chrono::steady_clock::now());
    (void)helpers::SendMsg(conn, refusal);
  }
  CloseQuietly(ctx, conn);
}

// A banned client, or one whose ban state cannot be read, is closed with
// nothing sent.
bool Admitted(const Context& ctx, net::Conn& conn, const ListenerDeps& deps) {
  auto banned = deps.is_banned(ctx, ClientIP(conn.RemoteAddr()));
  if (banned && !*banned) return true;
  CloseQuietly(ctx, conn);
  if (!banned && !commerr::Is(banned.error(), context::ErrCanceled) &&
      !commerr::Is(banned.error(), context::ErrDeadlineExceeded)) {
    journal::Debug(ctx, commerr::Trace(banned.error()));
  }
  return false;
}

// Completes the TLS handshake before the engine sees the connection, within
// its own deadline; the end of the generation ends it at once.
commerr::Error Handshake(const Context& ctx, net::Conn& conn,
                         std::chrono::milliseconds timeout) {
  conn.SetDeadline(std::chrono::steady_clock::now() + timeout);
  commerr::Error err;
  {
    auto close = context::AfterDone(ctx, [&conn] { conn.Close(); });
    err = conn.Handshake();
  }
  conn.SetDeadline(std::nullopt);
  return err;
}

void svcHandler(const Context& ctx, std::unique_ptr<net::Conn> conn,
                const ServiceSpec& spec, const ListenerDeps& deps) {
  bool implicit_tls = spec.implicit_tls;
  if (ctx.Done()) {
    CloseQuietly(ctx, *conn);
    return;
  }
  if (implicit_tls) {
    auto config = deps.tls_config(ctx);
    if (!config) {
      journal::Debug(ctx, commerr::Trace(config.error()));
      CloseQuietly(ctx, *conn);
      return;
    }
    conn = net::ServerTLS(std::move(conn), *config);
    // The handshake's garbage goes with a thread of its own; the session
    // may wait on this one for hours.
    commerr::Error err;
    helpers::RunOnFreshThread(helpers::kConnectionStack, [&] {
      err = Handshake(ctx, *conn, spec.handshake_timeout);
    });
    if (err) {
      journal::Debug(ctx, commerr::Trace(err));
      CloseQuietly(ctx, *conn);
      return;
    }
  }
  if (commerr::Error err = deps.engine(ctx, std::move(conn), implicit_tls)) {
    journal::Debug(ctx, commerr::Trace(err));
  }
}

struct TaskArgs {
  Context ctx;
  std::unique_ptr<net::Conn> conn;
  uint64_t slot = 0;
  const ServiceSpec* spec;
  const ListenerDeps* deps;
  net::ConnectionSlots* slots;
};

// Starts a detached connection task on a small stack.
bool StartConnectionTask(std::unique_ptr<TaskArgs> args) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, helpers::kConnectionStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  TaskArgs* raw = args.release();
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<TaskArgs> a(static_cast<TaskArgs*>(p));
        if (Admitted(a->ctx, *a->conn, *a->deps)) {
          svcHandler(a->ctx, std::move(a->conn), *a->spec, *a->deps);
        }
        net::ConnectionSlots* slots = a->slots;
        const uint64_t slot = a->slot;
        a.reset();
        slots->Release(slot);
        return nullptr;
      },
      raw);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete raw;
    return false;
  }
  return true;
}

// Whether an accept failed for want of descriptors or memory, which only
// time can cure.
bool OutOfResources(const commerr::Error& err) {
  switch (commerr::Errno(err)) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Writes "too many connections" for the first refusal, then at most once
// per period with the number refused since the last line.
class FloodLine {
 public:
  explicit FloodLine(std::string service) : service_(std::move(service)) {}

  void Refused() {
    ++pending_;
    Flush();
  }
  // Writes what is pending once the period has passed.
  void Flush() {
    if (pending_ == 0) return;
    auto now = std::chrono::steady_clock::now();
    if (written_ && now - *written_ < kFloodLinePeriod) return;
    logutils::ServiceWarning(
        written_ ? fmt::format("too many connections ({} refused)", pending_)
                 : std::string("too many connections"),
        service_);
    pending_ = 0;
    written_ = now;
  }
  // A quiet period ends the flood: the next refusal is written at once.
  void Settle() {
    if (pending_ == 0 && written_ &&
        std::chrono::steady_clock::now() - *written_ >= kFloodLinePeriod) {
      written_.reset();
    }
  }

 private:
  std::string service_;
  int64_t pending_ = 0;
  std::optional<std::chrono::steady_clock::time_point> written_;
};

}  // namespace

std::string ClientIP(const std::string& remote_addr) {
  std::string ip = remote_addr.substr(0, remote_addr.rfind(':'));
  size_t b = ip.find_first_not_of("[]");
  size_t e = ip.find_last_not_of("[]");
  return b == std::string::npos ? std::string() : ip.substr(b, e - b + 1);
}

void service(const Context& ctx, std::shared_ptr<sync::Chan<bool>> done,
             const ServiceSpec& spec, const ListenerDeps& deps) {
  auto listener = net::Listener::Listen(spec.listen_ip, spec.port);
  if (!listener) {
    logutils::ServiceWarning(
        fmt::format("listen error: {}", listener.error().Text()), spec.name);
    done->Send(true);
    return;
  }
  net::ConnectionSlots slots(spec.max_clients);
  FloodLine flood(spec.name);
  // An episode of resource failures lasts until a whole accept wait passes
  // without one; it is written once.
  bool starved = false;
  std::chrono::steady_clock::duration back_off{};
  while (!ctx.Done()) {
    flood.Flush();
    flood.Settle();
    (*listener)->SetDeadline(std::chrono::steady_clock::now() +
                             std::chrono::seconds(1));
    auto conn = (*listener)->Accept();
    if (!conn) {
      if (OutOfResources(conn.error())) {
        // The pending connection stays queued; waiting lets sessions end
        // and give their descriptors back instead of spinning on it.
        if (!starved) {
          logutils::ServiceWarning(
              fmt::format("{}; retrying", conn.error().Text()), spec.name);
          starved = true;
        }
        if (back_off == back_off.zero()) {
          back_off = kFirstBackOff;
        } else {
          back_off = std::min<std::chrono::steady_clock::duration>(
              back_off * 2, kLongestBackOff);
        }
        ctx.WaitFor(back_off);
      } else if (conn.error().Timeout()) {
        starved = false;
      } else {
        journal::Debug(ctx, commerr::Trace(conn.error()));
      }
      continue;
    }
    back_off = back_off.zero();
    auto slot =
        slots.TryTake(ClientIP((*conn)->RemoteAddr()), net::Descriptor(**conn));
    if (!slot) {
      flood.Refused();
      Refuse(ctx, **conn, spec.refusal);
      continue;
    }
    (*conn)->SetWriteStallLimit(spec.write_stall);
    // The ban test runs in the connection's own task, so that a flood of
    // banned clients cannot stall the accept loop.
    auto args = std::make_unique<TaskArgs>(
        TaskArgs{ctx, std::move(*conn), *slot, &spec, &deps, &slots});
    slots.Started();
    if (!StartConnectionTask(std::move(args))) {
      // No thread for it: the connection is closed, the server goes on.
      journal::Debug(ctx, commerr::Trace(commerr::New(
                              "connection task: cannot start a thread")));
      slots.Release(*slot);
    }
  }
  slots.WaitIdle();
  // The socket is closed before the task reports done, so the next
  // generation can bind the port at once.
  if (commerr::Error err = (*listener)->Close())
    journal::Debug(ctx, commerr::Trace(err));
  done->Send(true);
}

}  // namespace vorn::main
