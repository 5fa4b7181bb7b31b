#include "lib/net/slots.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <iterator>

namespace vorn::net {

ConnectionSlots::ConnectionSlots(int64_t limit)
    : free_(limit > 0 ? limit : 0),
      per_address_((free_ + 1) / 2),
      most_running_(2 * free_),
      closes_(::epoll_create1(EPOLL_CLOEXEC)) {}

ConnectionSlots::~ConnectionSlots() {
  if (closes_ >= 0) ::close(closes_);
}

std::optional<uint64_t> ConnectionSlots::TryTake(const std::string& ip,
                                                 int fd) {
  std::lock_guard lock(mu_);
  if (running_ >= most_running_) return std::nullopt;
  if (!takeLocked(ip)) {
    reapLocked();
    if (!takeLocked(ip)) return std::nullopt;
  }
  const uint64_t id = ++lastId_;
  holders_.emplace(id, ip);
  // One report, at the peer's close (its FIN or reset) or this side's
  // own; an unwatched socket keeps its unit until its task ends. A closed
  // descriptor leaves the set by itself.
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  if (fd >= 0 && closes_ >= 0) ::epoll_ctl(closes_, EPOLL_CTL_ADD, fd, &ev);
  return id;
}

void ConnectionSlots::Release(uint64_t id) {
  std::lock_guard lock(mu_);
  giveBackLocked(id);
  if (--running_ == 0) idle_.notify_all();
}

void ConnectionSlots::Started() {
  std::lock_guard lock(mu_);
  ++running_;
}

void ConnectionSlots::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

bool ConnectionSlots::takeLocked(const std::string& ip) {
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

void ConnectionSlots::giveBackLocked(uint64_t id) {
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
// may come for a connection already given back (a descriptor that lived on
// elsewhere for a moment): its number is found no more.
void ConnectionSlots::reapLocked() {
  if (closes_ < 0) return;
  epoll_event events[64];
  for (;;) {
    int n = ::epoll_wait(closes_, events, std::size(events), 0);
    for (int i = 0; i < n; ++i) giveBackLocked(events[i].data.u64);
    if (n < static_cast<int>(std::size(events))) return;
  }
}

}  // namespace vorn::net
