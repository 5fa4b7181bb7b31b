// The settings of one conversation and the connection maker built from
// them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/net/conn.h"
#include "milter/client.h"

namespace vorn::milter {

// Opens the connection to the milter within the connect time-out. The
// SMTP session's cancellation does not reach it: every wait is bounded by
// the time-out instead.
struct dialFactory {
  std::chrono::milliseconds timeout{0};

  commerr::Result<std::unique_ptr<net::Conn>> Dial(
      const std::string& network, const std::string& address) const;
};

struct milterConnParams {
  std::string connAddr;  // host:port, an IPv6 address in brackets
  dialFactory dialer;
  Options opts;
};

// Reads "MilterNetTimeout" and "MilterHostPort" as one group; the first
// failing read is returned traced.
commerr::Result<milterConnParams> milterConnOptions(
    const context::Context& ctx);

// Splits "host:port" and "[v6-address]:port".
commerr::Result<std::pair<std::string, int>> SplitHostPort(
    const std::string& address);

}  // namespace vorn::milter
