// The connection limit of a server, in all and for each client address,
// with the units of connections whose sockets closed coming back early.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorn::net {

// Counts running connection tasks and the free units of the limit, in all
// and for each client address: one address holds at most half of the
// limit (rounded up), so that one client cannot lock all others out. A
// connection gives its unit back when its task ends, or sooner, once its
// socket is seen closed by either side: the task may still be finishing
// its last command (or tearing the session down after its own close), but
// the client it counted is gone. Such a client may already be back on a
// new connection, and must find its unit free. The sockets are watched for
// their close only when the limit is reached, with one look at all of
// them. Tasks whose client went still use a thread and whatever their
// command holds, so at most twice the limit may run at once: a client that
// gives up on each command it sends cannot pile up work without bound.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(int64_t limit);
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // A unit for a connection from `ip` on the socket `fd` (-1: none to
  // watch): its number, or none when either limit is reached even after
  // the units of closed connections came back.
  std::optional<uint64_t> TryTake(const std::string& ip, int fd);
  // The connection `id` is done with; its task has ended (or never began).
  void Release(uint64_t id);
  // A task for a unit taken has started.
  void Started();
  // Waits until no task runs.
  void WaitIdle();

 private:
  bool takeLocked(const std::string& ip);
  void giveBackLocked(uint64_t id);
  void reapLocked();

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

}  // namespace vorn::net
