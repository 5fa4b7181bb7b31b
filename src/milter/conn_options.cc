/*
 * Turns the milter settings into what a conversation needs: an address, a dialer and the options
 * holding time-outs and allowed actions. milterConnOptions only reads the settings; the address is
 * parsed when the dialer is called, so a malformed one shows up as a failed dial. Connecting,
 * reading and writing share one time-out value.
 */
#include "milter/conn_options.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"

namespace vorn::milter {

namespace {

// One day: a setting of 100000 seconds becomes 86400, a negative one 0.
constexpr int64_t kMaxTimeoutSeconds = 24 * 3600;

}  // namespace

commerr::Result<std::pair<std::string, int>> SplitHostPort(
    const std::string& address) {
  auto bad = [&](std::string_view why) {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("address {}: {}", address, why))));
  };
  // The last colon separates the port, as an IPv6 address has colons of its own: "[::1]:8890"
  // gives "::1" and 8890.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return bad("missing port in address");
  std::string host = address.substr(0, colon);
  if (host.starts_with('[')) {
    // Also catches a bracketed address without a port: "[::1]" is cut at its last colon, which
    // leaves "[:" as the host.
    if (!host.ends_with(']')) return bad("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return bad("too many colons in address");
  }
  std::string_view port_text = std::string_view(address).substr(colon + 1);
  int port = 0;
  // from_chars stops at the first character that is no digit, so `end` must reach the end of the
  // text: "25x" is refused. A number too large for int sets `ec`.
  auto [end, ec] = std::from_chars(port_text.data(),
                                   port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return bad("invalid port");
  }
  // Reached by ":25" and by "[]:25", whose brackets are already removed.
  if (host.empty()) return bad("missing host");
  return std::pair(host, port);
}

commerr::Result<std::unique_ptr<net::Conn>> dialFactory::Dial(
    const std::string& network, const std::string& address) const {
  if (network != "tcp") {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("dial {}: unknown network", network))));
  }
  auto host_port = SplitHostPort(address);
  if (!host_port) return commerr::Fail(commerr::Trace(host_port.error()));
  auto conn = net::Dial(host_port->first, host_port->second, timeout);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  return conn;
}

commerr::Result<milterConnParams> milterConnOptions(
    const context::Context& ctx) {
  const auto& settings = vornsettings::FromContext(ctx);
  milterConnParams params;
  // PanicToError turns a failing MustGet into an error value, so both reads share one check below.
  commerr::Error err = noerrors::PanicToError([&] {
    // Bounded so that a deadline computed from it cannot overflow.
    int64_t seconds = std::clamp<int64_t>(
        settings.SpamAV.MilterNetTimeout.MustGet(ctx), 0, kMaxTimeoutSeconds);
    std::chrono::milliseconds timeout = std::chrono::seconds(seconds);
    params.connAddr = settings.SpamAV.MilterHostPort.MustGet(ctx);
    params.dialer.timeout = timeout;
    // The lambda holds its own copy of the dialer, so Options may outlive `params`. The time-out
    // must therefore be set before this point.
    params.opts = Options{
        .dialer =
            [dialer = params.dialer](const std::string& network,
                                     const std::string& address) {
              return dialer.Dial(network, address);
            },
        .read_timeout = timeout,
        .write_timeout = timeout,
        .action_mask = kActAddHeaders | kActChangeBody | kActAddRcpt |
                       kActDelRcpt | kActChangeHeaders,
        .protocol_mask = 0,
    };
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return params;
}

}  // namespace vorn::milter
