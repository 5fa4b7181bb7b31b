/*
 * Opens client connections: an address is split and dialled, then Make wraps the connection in a
 * Client and waits for the 220 greeting before handing it out. Dial and DialLMTP share this path
 * and differ in the factory they pass, which sets the LMTP flag.
 */
#include "lib/smtpclient/client.h"

#include <fmt/core.h>

#include <charconv>

#include "lib/commerr/commerr.h"

namespace vorn::smtpclient {
namespace {

// "host:port" or "[ipv6]:port" into the host without brackets and the
// port.
Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr) {
  auto bad = [&](std::string_view why) {
    return commerr::Fail(
        commerr::New(fmt::format("address {}: {}", addr, why)));
  };
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr[0] == '[') {
    size_t close = addr.find(']');
    if (close == std::string::npos) return bad("missing ']' in address");
    if (close + 1 >= addr.size() || addr[close + 1] != ':') {
      return bad("missing port in address");
    }
    host = addr.substr(1, close - 1);
    // In "[::1]:25" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    port = std::string_view(addr).substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return bad("missing port in address");
    host = addr.substr(0, colon);
    // An IPv6 literal without brackets ends up here: "::1:25" leaves "::1" as the host, and where
    // its port begins would be a guess.
    if (host.find(':') != std::string::npos) return bad("too many colons");
    port = std::string_view(addr).substr(colon + 1);
  }
  int n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // from_chars stops at the first non-digit, so the end check refuses "25x"; it also accepts a
  // minus sign, hence the lower bound.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      n < 0 || n > 65535) {
    return bad("invalid port");
  }
  return std::pair<std::string, int>(std::move(host), n);
}

// Default arguments do not apply through a function pointer, so the timeouts are always passed on
// to `make`.
Result<std::unique_ptr<Client>> DialWith(
    const std::string& addr, Timeouts timeouts,
    Result<std::unique_ptr<Client>> (*make)(std::unique_ptr<net::Conn>,
                                            const std::string&, Timeouts)) {
  auto hp = SplitHostPort(addr);
  if (!hp) return commerr::Fail(commerr::Trace(hp.error()));
  auto conn = net::Dial(hp->first, hp->second, timeouts.connect);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  return make(std::move(*conn), hp->first, timeouts);
}

}  // namespace

const Error ErrLineBreak =
    commerr::New("smtp: A line must not contain CR or LF");

// text_ is declared before tls_ and so is built first; by then `conn` has been moved away, and
// only text_ can tell whether the connection is encrypted.
Client::Client(std::unique_ptr<net::Conn> conn, const std::string& host,
               Timeouts timeouts, bool lmtp)
    : text_(std::move(conn), timeouts.reply),
      lmtp_(lmtp),
      tls_(text_.IsTLS()),
      server_name_(host) {}

Result<std::unique_ptr<Client>> Client::Make(std::unique_ptr<net::Conn> conn,
                                             const std::string& host,
                                             Timeouts timeouts, bool lmtp) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Client> c(new Client(std::move(conn), host, timeouts, lmtp));
  if (auto greeting = c->text_.ReadReply(220); !greeting) {
    c->Close();
    return commerr::Fail(greeting.error());
  }
  return c;
}

Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<net::Conn> conn,
                                          const std::string& host,
                                          Timeouts timeouts) {
  return Client::Make(std::move(conn), host, timeouts, false);
}

Result<std::unique_ptr<Client>> NewLMTPClient(std::unique_ptr<net::Conn> conn,
                                              const std::string& host,
                                              Timeouts timeouts) {
  return Client::Make(std::move(conn), host, timeouts, true);
}

Result<std::unique_ptr<Client>> Dial(const std::string& addr,
                                     Timeouts timeouts) {
  return DialWith(addr, timeouts, &NewClient);
}

Result<std::unique_ptr<Client>> DialLMTP(const std::string& addr,
                                         Timeouts timeouts) {
  return DialWith(addr, timeouts, &NewLMTPClient);
}

// A break inside an argument would end the command early and make the server read the rest as a
// further command.
Error Client::ValidateLine(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return ErrLineBreak;
  }
  return {};
}

Error Client::Close() { return text_.Close(); }

}  // namespace vorn::smtpclient
