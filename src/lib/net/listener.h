// A TCP listener whose Accept waits until a deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/net/conn.h"

namespace vorn::net {

class Listener {
 public:
  // Listens on `host` and `port` with SO_REUSEADDR. A host that is not an
  // IP address fails; "::" means every local address, IPv4 ones included.
  static Result<std::unique_ptr<Listener>> Listen(const std::string& host,
                                                  int64_t port);
  ~Listener();

  void SetDeadline(Deadline at) { deadline_ = at; }
  // The next connection; a time-out error when the deadline passes first.
  Result<std::unique_ptr<Conn>> Accept();
  Error Close();
  // The bound "ip:port".
  std::string Addr() const;

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
  Deadline deadline_;
};

}  // namespace vorn::net
