/*
 * Delivers a message straight to a configured list of servers, with no MX lookup. DeliverToOther
 * takes each entry through SplitServer for host and port, then through Resolve for addresses, and
 * calls SendMail for each address until one accepts or gives a final refusal. The LastServer
 * passed in is updated along the way, so it still names the last attempt after a failure.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/migration_route.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <charconv>

#include "lib/smtpclient/reply_error.h"
#include "logutils/logutils.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

// The whole text must be a number: "2525" gives 2525, while "2525x" and an empty text fall back to
// 25.
int ParsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() ? port : 25;
}

// An address given as text resolves to itself.
std::vector<std::string> Resolve(const context::Context& ctx,
                                 const dns::Resolver& resolver,
                                 const std::string& host) {
  // Sixteen bytes hold the larger of the two forms, an IPv6 address; only the success of the parse
  // matters, not the bytes.
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 ||
      inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    return {host};
  }
  // Lookup errors are dropped here, so a host that fails both lookups yields an empty list, which
  // the caller reports.
  std::vector<std::string> out;
  if (auto v4 = resolver.LookupA(ctx, host)) out = *v4;
  if (auto v6 = resolver.LookupAAAA(ctx, host)) {
    out.insert(out.end(), v6->begin(), v6->end());
  }
  return out;
}

}  // namespace

// An IPv6 address needs its brackets, because without them the last colon is taken as the start of
// the port.
std::pair<std::string, int> SplitServer(const std::string& entry) {
  if (!entry.empty() && entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return {entry.substr(1), 25};
    std::string rest = entry.substr(close + 1);
    int port =
        rest.size() > 1 && rest[0] == ':' ? ParsePort(rest.substr(1)) : 25;
    // For "[2001:db8::7]:587" the bracket closes at index 12, so 11 characters from index 1 are
    // the host.
    return {entry.substr(1, close - 1), port};
  }
  size_t colon = entry.rfind(':');
  if (colon == std::string::npos) return {entry, 25};
  return {entry.substr(0, colon), ParsePort(entry.substr(colon + 1))};
}

commerr::Error DeliverToOther(const context::Context& ctx,
                              const dns::Resolver& resolver,
                              const Transaction& base,
                              const std::string& domain,
                              const std::vector<std::string>& servers,
                              const vorntypes::DeliveryItem& item,
                              LastServer* last) {
  if (servers.empty()) {
    return commerr::New(fmt::format(
        "no other servers in migration config for domain: {}", domain));
  }
  commerr::Error last_err;
  for (const std::string& entry : servers) {
    auto [host, port] = SplitServer(entry);
    // Set before resolving, so that a resolution failure also names this entry.
    last->host = host;
    std::vector<std::string> addrs = Resolve(ctx, resolver, host);
    if (addrs.empty()) {
      last_err =
          commerr::New(fmt::format("failed to resolve server host: {}", host));
      continue;
    }
    for (const std::string& ip : addrs) {
      last->ip = ip;
      Transaction t = base;
      // A colon in the address marks IPv6, which needs brackets to keep the port apart.
      t.addr = ip.find(':') != std::string::npos
                   ? fmt::format("[{}]:{}", ip, port)
                   : fmt::format("{}:{}", ip, port);
      t.sni = host;
      auto reply = SendMail(t, item.Sender, item.Rcpt, item.Body);
      if (reply) {
        logutils::QueueMessageInfo(
            item.MID,
            fmt::format("=> {} to {}({}) OK (migration mode). Remote server "
                        "answer: {}",
                        item.Rcpt, host, ip, *reply));
        return {};
      }
      // An error that is no final refusal moves on to the next address, then the next entry.
      last_err = reply.error();
      // The old servers speak for the same recipient, like MX hosts.
      if (smtpclient::FinalRefusal(last_err)) return last_err;
    }
  }
  return last_err;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
