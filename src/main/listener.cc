#include "main/listener.h"

#include <fmt/core.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/commerr/commerr.h"
#include "lib/helpers/fresh_thread.h"
#include "lib/helpers/net_reader.h"
#include "lib/journal/journal.h"
#include "lib/net/descriptor.h"
#include "lib/net/listener.h"
#include "logutils/logutils.h"

namespace vorn::main {
namespace {

// Accept failures for want of descriptors or memory are retried after a
// pause that starts here and doubles up to the longest.
constexpr auto kFirstBackOff = std::chrono::milliseconds(5);
constexpr auto kLongestBackOff = std::chrono::seconds(1);
// Refused connections are written at most once per this period.
constexpr auto kFloodLinePeriod = std::chrono::seconds(1);

// Counts running connection tasks and the free units of the limit, in all
// and for each client address. A connection gives its unit back when its
// task ends, or sooner, once its socket is seen closed by either side: the
// task may still be finishing its last command (or tearing the session
// down after its own close), but the client it counted is gone. Such a
// client may already be back on a new connection, and must find its unit
// free. The sockets are watched for their close only when the limit is
// reached, with one look at all of them. Tasks whose client went still
// use a thread and whatever their command holds, so at most twice the
// limit may run at once: a client that gives up on each command it sends
// cannot pile up work without bound.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(int64_t limit)
      : free_(limit > 0 ? limit : 0),
        per_address_((free_ + 1) / 2),
        most_running_(2 * free_),
        closes_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~ConnectionSlots() {
    if (closes_ >= 0) ::close(closes_);
  }
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // A unit for a connection from `ip` on the socket `fd` (-1: none to
  // watch): its number, or none when either limit is reached even after
  // the units of closed connections came back.
  std::optional<uint64_t> TryTake(const std::string& ip, int fd) {
    std::lock_guard lock(mu_);
    if (running_ >= most_running_) return std::nullopt;
    if (!takeLocked(ip)) {
      reapLocked();
      if (!takeLocked(ip)) return std::nullopt;
    }
    const uint64_t id = ++lastId_;
    holders_.emplace(id, ip);
    // One report, at the peer's close (its FIN or reset) or this side's
    // own; an unwatched socket keeps its unit until its task ends. A
    // closed descriptor leaves the set by itself.
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (fd >= 0 && closes_ >= 0) ::epoll_ctl(closes_, EPOLL_CTL_ADD, fd, &ev);
    return id;
  }
  // The connection `id` is done with; its task has ended (or never began).
  void Release(uint64_t id) {
    std::lock_guard lock(mu_);
    giveBackLocked(id);
    if (--running_ == 0) idle_.notify_all();
  }
  void Started() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  bool takeLocked(const std::string& ip) {
    if (free_ == 0) return false;
    int64_t& held = held_[ip];
    if (held >= per_address_) {
      if (held == 0) held_.erase(ip);
      return false;
    }
    ++held;
    --free_;
    return true;
  }
  void giveBackLocked(uint64_t id) {
    auto holder = holders_.find(id);
    if (holder == holders_.end()) return;
    ++free_;
    if (auto it = held_.find(holder->second);
        it != held_.end() && --it->second == 0) {
      held_.erase(it);
    }
    holders_.erase(holder);
  }
  // Gives back the units of the connections whose sockets closed. A report
  // may come for a connection already given back (a descriptor that lived
  // on elsewhere for a moment): its number is found no more.
  void reapLocked() {
    if (closes_ < 0) return;
    epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(closes_, events, std::size(events), 0);
      for (int i = 0; i < n; ++i) giveBackLocked(events[i].data.u64);
      if (n < static_cast<int>(std::size(events))) return;
    }
  }

  std::mutex mu_;
  std::condition_variable idle_;
  int64_t free_;
  const int64_t per_address_;
  const int64_t most_running_;
  std::unordered_map<std::string, int64_t> held_;  // units by address
  // The address of each connection that holds a unit, by its number.
  std::unordered_map<uint64_t, std::string> holders_;
  uint64_t lastId_ = 0;
  const int closes_;  // the epoll set of the holders' sockets
  int64_t running_ = 0;
};

void CloseQuietly(const Context& ctx, net::Conn& conn) {
  if (commerr::Error err = conn.Close()) journal::Debug(ctx, commerr::Trace(err));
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
  ConnectionSlots* slots;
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
        ConnectionSlots* slots = a->slots;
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
    logutils::ServiceWarning(fmt::format("listen error: {}", listener.error().Text()),
                             spec.name);
    done->Send(true);
    return;
  }
  ConnectionSlots slots(spec.max_clients);
  FloodLine flood(spec.name);
  // An episode of resource failures lasts until a whole accept wait passes
  // without one; it is written once.
  bool starved = false;
  std::chrono::steady_clock::duration back_off{};
  while (!ctx.Done()) {
    flood.Flush();
    flood.Settle();
    (*listener)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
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
          back_off = std::min<std::chrono::steady_clock::duration>(back_off * 2,
                                                                   kLongestBackOff);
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
      journal::Debug(ctx, commerr::Trace(commerr::New("connection task: cannot start a thread")));
      slots.Release(*slot);
    }
  }
  slots.WaitIdle();
  // The socket is closed before the task reports done, so the next
  // generation can bind the port at once.
  if (commerr::Error err = (*listener)->Close()) journal::Debug(ctx, commerr::Trace(err));
  done->Send(true);
}

}  // namespace vorn::main
