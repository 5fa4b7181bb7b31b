/*
 * Composes the delivery notices and puts them into the mail queue. Each public Delivery method
 * only supplies texts and an addressee; Send decides whether the notice may go out at all, and
 * add2queue finds a local domain for it and queues it. Both work on the same notification, whose
 * `sender` is the addressee by the time add2queue runs. A notice that is held back is no error:
 * the caller gets an empty error, as after success.
 */
#include "notify/notify.h"

#include <fmt/core.h>

#include <chrono>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/simple_message.h"
#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "plugins/mailstorage/bindings.h"
#include "util/new_message.h"
#include "util/senders.h"

namespace vorn::notify {
namespace {

using commerr::Error;
using commerr::Result;
using context::Context;

// Gives "" both without an "@" and with nothing after it; the case is kept, so callers lower it
// before comparing.
std::string DomainOf(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

// Mail with an empty sender is a notice of some other server, and
// "delivery-daemon@..." (of any domain, or of none) is ours: a notice about
// either could only bounce between two servers or pile up in the queue.
bool IsNotice(const Context& ctx, const std::string& sender) {
  // A sender of blanks alone counts as empty too.
  if (uc::TrimSpace(sender).empty()) return true;
  // Comparing the start up to and including the "@" catches "delivery-daemon@" with no domain, but
  // not a longer local part such as "delivery-daemon2@...".
  if (uc::ToLower(sender).starts_with(std::string(util::kDeliveryDaemonLP) +
                                      "@")) {
    return true;
  }
  return util::IsDeliveryDaemon(ctx, sender);
}

// The local mail domain a notice between `sender` and `rcpt` comes from:
// the sender's, else the recipient's, spelled as configured; "" when
// neither is local.
Result<std::string> FromDomain(const Context& ctx, const std::string& sender,
                               const std::string& rcpt) {
  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) return commerr::Fail(commerr::Trace(local.error()));
  for (const std::string& wanted :
       {uc::ToLower(DomainOf(sender)), uc::ToLower(DomainOf(rcpt))}) {
    // Skips a party without a domain, so that "" is never looked up among the local domains.
    if (wanted.empty()) continue;
    for (const std::string& domain : *local) {
      if (uc::ToLower(domain) == wanted) return domain;
    }
  }
  return std::string();
}

// kSender answers the message's sender; kOwner tells the recipient, as the owner of the mailbox.
enum class Addressee { kSender, kOwner };

struct Notice {
  Addressee to;
  std::string subject;
  std::string body;
  std::string debug;  // with the addressee in place of "{}"
};

// The checks run before the swap and read the parties as the message had them. Each one that
// applies ends the call without an error and without a notice.
Error Send(notification& n, const Context& ctx, const Notice& notice) {
  const bool quota = notice.to == Addressee::kOwner;
  if (IsNotice(ctx, n.sender)) return {};
  // Tests whoever would receive the notice: the recipient for a quota notice, otherwise the
  // sender.
  auto calendar = util::IsCalendarSender(ctx, quota ? n.rcpt : n.sender);
  if (!calendar) return commerr::Trace(calendar.error());
  if (*calendar) return {};
  // A placeholder sender cannot be answered, but a mailbox owner can still be told about the
  // quota, so this applies to sender notices alone.
  if (!quota && util::IsNotExistSender(n.sender)) return {};
  if (IsMigrationVirtualSender(ctx, n.sender)) return {};
  // add2queue writes to `sender`, so the owner has to move there. The change stays in the caller's
  // object: using it for a second notice would mix up the parties.
  if (quota) std::swap(n.sender, n.rcpt);

  auto queued = n.add2queue(ctx, notice.subject, notice.body);
  if (!queued) return commerr::Trace(queued.error());
  if (*queued && vorntypes::CtxValues(ctx).Debug) {
    // After the swap n.sender is the addressee in either case. The text is chosen at run time,
    // hence fmt::runtime; it must hold just the one "{}".
    logutils::QueueMessageInfo(
        n.id, fmt::format(fmt::runtime(notice.debug), n.sender));
  }
  return {};
}

// The message's ID, sender and recipient, as the sender notices list them.
std::string Facts(const notification& n) {
  return fmt::format("ID письма: {}\nОтправитель: {}\nПолучатель: {}\n", n.id,
                     n.sender, n.rcpt);
}

}  // namespace

Error notification::DeliveryMboxFull(const Context& ctx) {
  return Send(
      *this, ctx,
      {Addressee::kSender, "Ошибка доставки письма. Ящик получателя полон.",
       "Письмо не было доставлено по причине превышения квоты "
       "почтового ящика получателя.\n" +
           Facts(*this),
       "queued mbox_full notify to sender: {}"});
}

Error notification::DeliveryYourMboxQuotaThreshold(const Context& ctx,
                                                   int percent) {
  // Leaves out Facts: the notice is about the mailbox, not about the message that triggered it.
  return Send(*this, ctx,
              {Addressee::kOwner, fmt::format("Ящик заполнен на {}%", percent),
               fmt::format("Ваш почтовый ящик заполнен на {}%.", percent),
               "queued your_mbox_full notify to rcpt: {}"});
}

Error notification::DeliveryRemoteSrvFail(const Context& ctx,
                                          const std::string& server,
                                          const std::string& message) {
  // The server's name and message enter the body as format arguments, so braces in them are
  // printed as they stand.
  return Send(
      *this, ctx,
      {Addressee::kSender, "Ошибка доставки письма. Ошибка сервера получателя.",
       "Письмо не было принято сервером получателя.\n" + Facts(*this) +
           fmt::format("Сервер получателя: {}\nСообщение сервера получателя: "
                       "{}\n",
                       server, message),
       "queued remote_server_fail notify to sender: {}"});
}

Error notification::DeliveryRetryExceeded(const Context& ctx,
                                          const std::string&) {
  return Send(*this, ctx,
              {Addressee::kSender,
               "Ошибка доставки письма. Исчерпан лимит попыток доставки.",
               "Было предпринято несколько попыток доставки письма. Лимит "
               "количества попыток исчерпан.\n" +
                   Facts(*this),
               "queued retry_exceeded notify to sender: {}"});
}

Error notification::DeliveryRetryThreshold(const Context& ctx,
                                           const std::string&) {
  return Send(*this, ctx,
              {Addressee::kSender, "Ошибка доставки письма.",
               "Было предпринято несколько попыток доставки письма. Почтовый "
               "сервер будет продолжать\nпопытки доставки.\n\n" +
                   Facts(*this),
               "queued retry_threshold notify to sender: {}"});
}

Result<bool> notification::add2queue(const Context& ctx,
                                     const std::string& subject,
                                     const std::string& body) {
  // For a quota notice this is the original recipient, already swapped in; an empty one ends here,
  // although the message had a proper sender.
  if (uc::TrimSpace(sender).empty()) {
    return commerr::Fail(commerr::Trace(commerr::New("empty sender")));
  }
  if (sender.find('@') == std::string::npos) {
    return commerr::Fail(commerr::Trace(commerr::New("invalid sender")));
  }
  // Looked up before the permission check, so a failure to read the local domains is reported even
  // for a notice that would then be dropped.
  auto from_domain = FromDomain(ctx, sender, rcpt);
  if (!from_domain) return commerr::Fail(commerr::Trace(from_domain.error()));
  auto allow =
      vornsettings::FromContext(ctx).Reports.AllowNotifyExternalUsers.Get(ctx);
  if (!allow) return commerr::Fail(commerr::Trace(allow.error()));
  auto local = mailstorage::MboxIsLocal(ctx, sender);
  if (!local) return commerr::Fail(commerr::Trace(local.error()));
  // Dropped without a log line. This test precedes the one for a missing domain, so that warning
  // appears only when external notices are allowed or the addressee's mailbox is local.
  if (!*local && !*allow) return false;
  if (from_domain->empty()) {
    // Neither party is local: no smart host or DKIM key could send it, and
    // it would wait in the queue until its retries ran out.
    logutils::QueueMessageWarn(
        id, fmt::format("notice to {} dropped: neither {} nor {} is in a "
                        "local mail domain",
                        sender, sender, rcpt));
    return false;
  }

  const std::string text = helpers::NewSimpleMessage(
      sender, rcpt, subject, body, std::chrono::system_clock::now());
  // The one envelope recipient is the addressee, whatever the To field says; the other party is
  // named in the header but gets no copy.
  helpers::StringSet rcpts;
  rcpts.Add(sender);
  // This envelope sender is what IsNotice recognises, so a notice about this notice is never sent.
  auto queued = util::QueueNewMessage(
      ctx, text, fmt::format("{}@{}", util::kDeliveryDaemonLP, *from_domain),
      rcpts);
  if (!queued) return commerr::Fail(commerr::Trace(queued.error()));
  return true;
}

}  // namespace vorn::notify
