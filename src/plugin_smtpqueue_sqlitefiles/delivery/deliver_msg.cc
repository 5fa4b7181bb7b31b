/*
 * Delivers one queued message to a local recipient, either to an LMTP server or into the user's
 * mailbox, as the LMTP settings decide in DeliverMsg. The mailbox path checks the quota, runs the
 * global and then the mailbox's rules, and stores, redirects or rejects by the DeliveryState they
 * leave. Failures of both paths end in LocalDeliveryFailed, which turns the cause into a temporary
 * or a permanent queue error. A rejection by rule and an exceeded quota bypass it, as they already
 * carry their own error and log line.
 */
#include "plugin_smtpqueue_sqlitefiles/delivery/deliver_msg.h"

#include <fmt/format.h>
#include <netdb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/net/conn.h"
#include "lib/net/sockaddr.h"
#include "lib/smtpclient/client.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/rules/rules.h"
#include "notify/notify.h"
#include "util/delivery_state.h"
#include "util/senders.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using commerr::Error;
using context::Context;
using vorntypes::DeliveryItem;

// The LMTP conversation must not wait for ever on a silent server.
constexpr smtpclient::Timeouts kLmtpTimeouts = {
    .connect = std::chrono::seconds(30), .reply = std::chrono::minutes(5)};

std::string DomainOf(const std::string& address) {
  const size_t at = address.find('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

notify::notification NoticeAbout(const DeliveryItem& item) {
  return {.id = item.MID, .sender = item.Sender, .rcpt = item.Rcpt};
}

Error LmtpConversation(const Context& ctx, const DeliveryItem& item,
                       const std::string& addr) {
  auto client = smtpclient::DialLMTP(addr, kLmtpTimeouts);
  if (!client) return client.error();
  const auto& settings = vornsettings::FromContext(ctx);
  // The lambda gathers the early returns of the conversation in one place, so the client is closed
  // on each of them as well as after success.
  Error err = [&]() -> Error {
    auto name = settings.Srv.ServerName.Get(ctx);
    if (!name) return name.error();
    if (Error e = (*client)->Hello(*name)) return e;
    // Once the server took the message, it is delivered: what QUIT meets
    // does not count.
    auto reply = (*client)->Send(item.Sender, item.Rcpt, item.Body);
    return reply ? Error() : reply.error();
  }();
  (*client)->Close();
  return err;
}

// The addresses of the LMTP host as "ip:port", in the resolver's order. A
// host that does not resolve is dialled by its name, whose failure then
// says so.
std::vector<std::string> LmtpAddresses(const std::string& host, int port) {
  // With the zeroed hints the address family stays open, so IPv4 and IPv6 addresses both come
  // back. Asking for stream sockets keeps the resolver from listing an address once per socket
  // type.
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints,
                    &list) == 0) {
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      std::string addr = net::FormatSockaddr(ai->ai_addr);
      // Drops addresses that could not be formatted and repeated ones, so a failing server is not
      // dialled twice in one delivery.
      if (!addr.empty() && std::ranges::find(out, addr) == out.end()) {
        out.push_back(std::move(addr));
      }
    }
    ::freeaddrinfo(list);
  }
  // The list is therefore never empty, and the loop in DeliverByLmtp makes at least one attempt.
  if (out.empty()) out.push_back(net::JoinHostPort(host, port));
  return out;
}

Error DeliverByLmtp(const Context& ctx, const DeliveryItem& item) {
  const auto& lmtp = vornsettings::FromContext(ctx).LMTP;
  auto host = lmtp.Host.Get(ctx);
  if (!host) {
    return LocalDeliveryFailed(ctx, item, commerr::Trace(host.error()));
  }
  auto port = lmtp.Port.Get(ctx);
  if (!port) {
    return LocalDeliveryFailed(ctx, item, commerr::Trace(port.error()));
  }
  // A server that does not work (a refused greeting or LHLO, a broken
  // connection) leaves the next address to try; a refusal of the message
  // is the answer for all of them.
  Error err;
  std::string addr;
  for (const std::string& next : LmtpAddresses(*host, *port)) {
    // Journals the failure of the address before this one, while `addr` still names it. The
    // failure of the last address is not logged here but goes to LocalDeliveryFailed.
    if (err) journal::Debug(ctx, fmt::format("LMTP {}: {}", addr, err.Text()));
    addr = next;
    err = LmtpConversation(ctx, item, addr);
    // If the first of two addresses refuses the connection and the second takes the message, `err`
    // ends empty and the item counts as delivered.
    if (!err || smtpclient::FinalRefusal(err)) break;
  }
  if (err) {
    // Passes the address along so that a notice to the sender names the LMTP server instead of
    // this server.
    return LocalDeliveryFailed(ctx, item, err, fmt::format("LMTP {}", addr));
  }
  logutils::QueueMessageInfo(item.MID,
                             fmt::format("=> {} local deliver OK", item.Rcpt));
  return {};
}

// The mailbox's quota checks: whether the delivery may go on.
Error CheckQuota(const Context& ctx, const DeliveryItem& item,
                 mbox::MBox& box) {
  auto standing = box.GetQuotaStanding(ctx);
  if (!standing) return commerr::Trace(standing.error());
  // Reaching the threshold only warns and the delivery goes on, unless the quota is exceeded too;
  // then both notices are sent. A notice that fails is journaled and does not change the outcome.
  if (standing->thresholdReached) {
    logutils::QueueMessageInfo(
        item.MID,
        "** local deliver WARN. Destination malibox quota threshold reached.");
    auto notice = NoticeAbout(item);
    if (Error err = notice.DeliveryYourMboxQuotaThreshold(
            ctx, static_cast<int>(standing->percent))) {
      journal::Debug(ctx, commerr::Trace(err));
    }
  }
  if (standing->exceeded) {
    logutils::QueueMessageInfo(
        item.MID,
        fmt::format("=> {} local deliver FAIL. Quota exceeded.", item.Rcpt));
    if (Error err = NoticeAbout(item).DeliveryMboxFull(ctx)) {
      journal::Debug(ctx, commerr::Trace(err));
    }
    return vornerrors::ErrQueueQuotaExceeded;
  }
  return {};
}

Error DeliverToMailbox(const Context& ctx, const DeliveryItem& item,
                       mbox::MBox& box, OpenMailbox& boxes) {
  auto calendar = util::IsCalendarSender(ctx, item.Rcpt);
  if (!calendar) return commerr::Trace(calendar.error());
  vorntypes::DeliveryState state = util::NewDeliveryState();
  // The calendar address is no user with a quota or rules, and what it
  // receives goes into calendars, not into its mailbox.
  if (!*calendar) {
    if (Error err = CheckQuota(ctx, item, box)) return err;
    // The global rules create the state and the mailbox's own rules then work on that same state,
    // so the order matters. The quota comes before both: a full mailbox ends the delivery before
    // any rule runs.
    auto global = rules::GlobalRulesProcess(ctx, DomainOf(item.Rcpt), item);
    if (!global) return commerr::Trace(global.error());
    state = std::move(*global);
    if (Error err = rules::Process(ctx, box, item, state)) {
      return commerr::Trace(err);
    }
  }

  // Called whatever the rules decided; the outcome is read from `state` only after it succeeded.
  if (Error err = box.Deliver(ctx, item, state)) return err;
  if (state.Store && !*calendar) {
    // Its line waits until its file is in cur/.
    boxes.Stored(item);
    return {};
  }
  std::string line;
  Error outcome;
  // Stored messages for ordinary users have already returned above, so Store being set here means
  // the calendar address.
  if (state.Store) {
    line = "=> {} receive calendar event reply OK";
  } else if (state.Redirected) {
    line = "=> {} message redirected by rule";
  } else {
    line = "=> {} message rejected by rule";
    outcome = vornerrors::ErrQueueRejectedByRule;
  }
  // The format text is chosen at run time, and fmt accepts such a text only through fmt::runtime,
  // since it checks literals while compiling.
  logutils::QueueMessageInfo(item.MID,
                             fmt::format(fmt::runtime(line), item.Rcpt));
  return outcome;
}

}  // namespace

// Sorts a failure into one of three results. A final refusal by the server or an unreadable
// message is permanent and the sender is notified; a passed deadline is returned as it came;
// anything else becomes ErrQueueDeliveryFailed.
Error LocalDeliveryFailed(const Context& ctx, const DeliveryItem& item,
                          const Error& cause, std::string server) {
  journal::Debug(ctx, commerr::Trace(cause));
  const smtpclient::ReplyError* refusal = smtpclient::FinalRefusal(cause);
  if (!refusal && !commerr::Is(cause, vornerrors::ErrUnreadableMessage)) {
    logutils::QueueDeliveryFail(item.MID, item.Rcpt, "local deliver FAIL",
                                cause);
    // A pass that ran out of time leaves the item as it was.
    return commerr::Is(cause, context::ErrDeadlineExceeded)
               ? cause
               : vornerrors::ErrQueueDeliveryFailed;
  }
  logutils::QueueDeliveryFail(item.MID, item.Rcpt,
                              "local deliver PERMANENT ERROR", cause);
  // Without a server from the caller, the notice names this one. If even that setting cannot be
  // read, the name stays empty and the notice is still tried.
  if (server.empty()) {
    auto name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
    if (name) server = *name;
  }
  // Takes the trace off, so the notice and the returned error carry the bare message. For a
  // refusal the notice shows code and text instead, in the form "(550) no such user".
  const std::string text = commerr::UnTrace(cause).Text();
  if (Error err = NoticeAbout(item).DeliveryRemoteSrvFail(
          ctx, server,
          refusal ? fmt::format("({}) {}", refusal->Code(), refusal->Msg())
                  : text)) {
    journal::Debug(ctx, commerr::Trace(err));
  }
  return commerr::Wrap(text, vornerrors::ErrQueueLocalPermanentError);
}

Error DeliverMsg(const Context& ctx, const DeliveryItem& item,
                 const std::string& user, OpenMailbox& boxes) {
  auto lmtp = vornsettings::FromContext(ctx).LMTP.Delivery.Get(ctx);
  if (!lmtp) {
    return LocalDeliveryFailed(ctx, item, commerr::Trace(lmtp.error()));
  }
  if (*lmtp) return DeliverByLmtp(ctx, item);

  auto box = boxes.Of(user);
  if (!box) return LocalDeliveryFailed(ctx, item, commerr::Trace(box.error()));
  Error err = DeliverToMailbox(ctx, item, **box, boxes);
  // These two are decisions and not breakdowns. Sent through LocalDeliveryFailed, they would be
  // logged a second time and come back as ErrQueueDeliveryFailed.
  if (!err || commerr::Is(err, vornerrors::ErrQueueRejectedByRule) ||
      commerr::Is(err, vornerrors::ErrQueueQuotaExceeded)) {
    return err;
  }
  // After another error the open mailboxes are closed before the failure is handled; the outcomes
  // returned above leave them open.
  boxes.Close();
  return LocalDeliveryFailed(ctx, item, err);
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
