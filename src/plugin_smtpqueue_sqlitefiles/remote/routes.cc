/*
 * Sends a queue item to the mail hosts of its recipient's domain and turns a failed route into the
 * outcome for the queue. DeliverViaMx looks up the hosts, resolves each through Addresses and
 * calls SendMail for one address after another, recording each attempt in LastServer.
 * ClassifyFailure takes a route's error with that LastServer, writes the journal line and
 * separates a permanent refusal from other failures.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/routes.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/smtpclient/reply_error.h"
#include "lib/vornerrors/vornerrors.h"
#include "logutils/logutils.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using commerr::Error;

// The domain starts after the first '@'; an address without one gives an empty domain.
std::string DomainOf(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

// IPv4 addresses first, then IPv6; a failure only when both lookups fail.
commerr::Result<std::vector<std::string>> Addresses(
    const context::Context& ctx, const dns::Resolver& resolver,
    const std::string& host) {
  auto v4 = resolver.LookupA(ctx, host);
  auto v6 = resolver.LookupAAAA(ctx, host);
  std::vector<std::string> out;
  if (v4) out = *v4;
  if (v6) out.insert(out.end(), v6->begin(), v6->end());
  // These two errors mean that the name has no such address, as opposed to a lookup that went
  // wrong.
  auto absent = [](const Error& e) {
    return commerr::Is(e, dns::ErrNoData) || commerr::Is(e, dns::ErrNXDomain);
  };
  // If both lookups find nothing, the result is an empty list and not an error. Otherwise the
  // error that is not mere absence wins: NXDOMAIN for IPv4 with a timeout for IPv6 returns the
  // timeout. When one lookup succeeds, the other's error is dropped.
  if (!v4 && !v6 && !(absent(v4.error()) && absent(v6.error()))) {
    return commerr::Fail(absent(v4.error()) ? v6.error() : v4.error());
  }
  return out;
}

}  // namespace

Error DeliverViaMx(const context::Context& ctx, const dns::Resolver& resolver,
                   const Transaction& base, const vorntypes::DeliveryItem& item,
                   LastServer* last, int port) {
  const std::string domain = DomainOf(item.Rcpt);
  std::vector<dns::Mx> records;
  if (auto mx = resolver.LookupMX(ctx, domain)) {
    records = *mx;
  } else if (commerr::Is(mx.error(), dns::ErrNoData)) {
    // No MX records: the domain's own addresses take mail.
    records.push_back({0, domain});
  } else {
    // Other lookup errors, NXDOMAIN included, end the route without trying the domain's own
    // addresses.
    Error err = commerr::New(
        fmt::format("failed to get mx records for domain: {}", domain));
    journal::Debug(ctx, err);
    return err;
  }
  // A lone record with an empty host is a null MX. It is reported as a 556 reply to the message,
  // so it takes the same path as a refusal from a real server.
  if (records.size() == 1 && records[0].host.empty()) {
    return smtpclient::NewReplyError(
        556,
        fmt::format("5.1.10 the domain {} accepts no mail (null MX)", domain),
        smtpclient::Answered::kMessage);
  }
  Error last_err;
  for (const dns::Mx& mx : records) {
    // Skipped because there is no host to resolve; the other records still count.
    if (mx.host.empty()) continue;  // a null MX among real ones
    auto addrs = Addresses(ctx, resolver, mx.host);
    if (!addrs) {
      last_err = addrs.error();
      journal::Debug(ctx, last_err);
      continue;
    }
    if (addrs->empty()) {
      last_err =
          commerr::New(fmt::format("failed to resolve hostname: {}", mx.host));
      journal::Debug(ctx, last_err);
      continue;
    }
    // Set only once the host has an address. If no host gets this far, the caller's value stays,
    // and ClassifyFailure has a line form for an empty host.
    last->host = mx.host;
    journal::Debug(ctx, fmt::format("MX ({}) resolved to: {}", mx.host,
                                    fmt::join(*addrs, ", ")));
    for (const std::string& ip : *addrs) {
      last->ip = ip;
      // Each attempt works on its own copy, so base stays unchanged for the next address.
      Transaction t = base;
      // IPv6 is bracketed to keep the port apart: 2001:db8::7 with port 25 becomes
      // [2001:db8::7]:25.
      t.addr = ip.find(':') != std::string::npos
                   ? fmt::format("[{}]:{}", ip, port)
                   : fmt::format("{}:{}", ip, port);
      t.sni = mx.host;
      journal::Debug(ctx, fmt::format("Trying to send via: {}", ip));
      auto reply = SendMail(t, item.Sender, item.Rcpt, item.Body);
      if (reply) {
        logutils::QueueMessageInfo(
            item.MID,
            fmt::format("=> {} to {}({}) OK. Remote server answer: {}",
                        item.Rcpt, mx.host, ip, *reply));
        return {};
      }
      // Kept for the return after the loops, so a later failure replaces an earlier one.
      last_err = reply.error();
      journal::Debug(ctx, fmt::format("Failed to send via: {}. error: {}", ip,
                                      last_err.Text()));
      // Every MX host speaks for the same recipient: another would take
      // what this one refused, and bounce it or keep it.
      if (smtpclient::FinalRefusal(last_err)) return last_err;
    }
  }
  return last_err;
}

Error ClassifyFailure(const context::Context& ctx,
                      const vorntypes::DeliveryItem& item, const Error& err,
                      const LastServer& server, bool over_smart_host,
                      const RefusalNotice& notice) {
  // The trace is removed first, so neither the journal line nor the returned error carries it.
  Error bare = commerr::UnTrace(err);
  const std::string at = fmt::format("{} [{}]", server.host, server.ip);
  if (const smtpclient::ReplyError* reply = smtpclient::FinalRefusal(bare)) {
    // The notice may be an empty function, and calling one would throw.
    if (notice) {
      if (Error nerr =
              notice(at, fmt::format("({}) {}", reply->Code(), reply->Msg()))) {
        // A notice that could not be queued is only logged; the refusal stays permanent either
        // way.
        journal::Debug(ctx, nerr);
      }
    }
    logutils::QueueMessageInfo(
        item.MID,
        over_smart_host
            ? fmt::format("=> {} over smarthost [{}] PERMANENT ERROR: {}",
                          item.Rcpt, server.ip, reply->Msg())
            : fmt::format("=> {} to {} PERMANENT ERROR: {}", item.Rcpt, at,
                          reply->Msg()));
    // The caller gets this fixed error in place of the reply, whose text is kept in the journal
    // line and the notice.
    return vornerrors::ErrQueueSendmailPermanentError;
  }
  std::string text = bare.Text();
  std::string line =
      over_smart_host ? fmt::format("=> {} over smarthost [{}] FAIL: {}",
                                    item.Rcpt, server.ip, text)
      : !server.host.empty()
          ? fmt::format("=> {} to {} FAIL: {}", item.Rcpt, at, text)
          : fmt::format("=> {} FAIL: {}", item.Rcpt, text);
  logutils::QueueMessageInfo(item.MID, line);
  return bare;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
