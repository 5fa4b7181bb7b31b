#include "notify/notify.h"

#include <fmt/core.h>

#include <chrono>
#include <span>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/simple_message.h"
#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornfuncs/add_to_queue.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "plugins/mailstorage/bindings.h"
#include "util/queue_message.h"
#include "util/senders.h"

namespace vorn::notify {
namespace {

using commerr::Error;
using commerr::Result;
using context::Context;

std::string DomainOf(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

// Mail with an empty sender is a notice of some other server, and
// "delivery-daemon@..." (of any domain, or of none) is ours: a notice about
// either could only bounce between two servers or pile up in the queue.
bool IsNotice(const Context& ctx, const std::string& sender) {
  if (uc::TrimSpace(sender).empty()) return true;
  if (uc::ToLower(sender).starts_with(std::string(util::kDeliveryDaemonLP) +
                                      "@")) {
    return true;
  }
  return util::IsDeliveryDaemon(ctx, sender);
}

enum class Addressee { kSender, kOwner };

struct Notice {
  Addressee to;
  std::string subject;
  std::string body;
  std::string debug;  // with the addressee in place of "{}"
};

Error Send(notification& n, const Context& ctx, const Notice& notice) {
  const bool quota = notice.to == Addressee::kOwner;
  if (IsNotice(ctx, n.sender)) return {};
  auto calendar = util::IsCalendarSender(ctx, quota ? n.rcpt : n.sender);
  if (!calendar) return commerr::Trace(calendar.error());
  if (*calendar) return {};
  if (!quota && util::IsNotExistSender(n.sender)) return {};
  if (IsMigrationVirtualSender(ctx, n.sender)) return {};
  if (quota) std::swap(n.sender, n.rcpt);

  auto msg = n.buildMsg(ctx, notice.subject, notice.body);
  if (!msg) return commerr::Trace(msg.error());
  auto queued = n.add2queue(ctx, *msg);
  if (!queued) return commerr::Trace(queued.error());
  if (*queued && vorntypes::CtxValues(ctx).Debug) {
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
  return Send(*this, ctx,
              {Addressee::kOwner, fmt::format("Ящик заполнен на {}%", percent),
               fmt::format("Ваш почтовый ящик заполнен на {}%.", percent),
               "queued your_mbox_full notify to rcpt: {}"});
}

Error notification::DeliveryRemoteSrvFail(const Context& ctx,
                                          const std::string& server,
                                          const std::string& message) {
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

Result<vorntypes::QueueMessage> notification::buildMsg(
    const Context& ctx, const std::string& subject, const std::string& body) {
  if (uc::TrimSpace(sender).empty()) {
    return commerr::Fail(commerr::Trace(commerr::New("empty sender")));
  }
  if (sender.find('@') == std::string::npos) {
    return commerr::Fail(commerr::Trace(commerr::New("invalid sender")));
  }
  const std::string own_domain = uc::ToLower(DomainOf(sender));
  const std::string other_domain = uc::ToLower(DomainOf(rcpt));

  auto server_name = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server_name) return commerr::Fail(commerr::Trace(server_name.error()));
  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue) {
    return commerr::Fail(commerr::Trace(commerr::New("no open smtp queue")));
  }
  auto rw = queue->GetTempReaderWriter(ctx);
  if (!rw) return commerr::Fail(commerr::Trace(rw.error()));
  auto fail = [&](Error err) {
    (*rw)->Destroy();
    return commerr::Fail(commerr::Trace(std::move(err)));
  };
  const std::string text = helpers::NewSimpleMessage(
      sender, rcpt, subject, body, std::chrono::system_clock::now());
  if (auto n = (*rw)->Write(std::span<const char>(text)); !n) {
    return fail(n.error());
  }
  if (Error err = (*rw)->Sync()) return fail(err);

  auto local = mailstorage::GetLocalDomains(ctx);
  if (!local) return fail(local.error());
  std::string from_domain;
  for (const std::string& wanted : {own_domain, other_domain}) {
    for (const std::string& domain : *local) {
      if (!wanted.empty() && uc::ToLower(domain) == wanted) {
        from_domain = domain;
        break;
      }
    }
    if (!from_domain.empty()) break;
  }
  helpers::StringSet rcpts;
  rcpts.Add(sender);
  auto msg = util::NewQueueMessage(
      ctx, *rw, "127.0.0.1", *server_name, false,
      fmt::format("{}@{}", util::kDeliveryDaemonLP, from_domain), rcpts, {});
  if (!msg) return fail(msg.error());
  return msg;
}

Result<bool> notification::add2queue(const Context& ctx,
                                     vorntypes::QueueMessage& msg) {
  auto drop = [&] {
    if (msg.ReaderWriter) msg.ReaderWriter->Destroy();
  };
  auto allow =
      vornsettings::FromContext(ctx).Reports.AllowNotifyExternalUsers.Get(ctx);
  if (!allow) {
    drop();
    return commerr::Fail(commerr::Trace(allow.error()));
  }
  auto local = mailstorage::MboxIsLocal(ctx, sender);
  if (!local) {
    drop();
    return commerr::Fail(commerr::Trace(local.error()));
  }
  if (!*local && !*allow) {
    drop();
    return false;
  }
  if (DomainOf(msg.SenderEmail).empty()) {
    // Neither party is local: no smart host or DKIM key could send it, and
    // it would wait in the queue until its retries ran out.
    logutils::QueueMessageWarn(
        id, fmt::format("notice to {} dropped: neither {} nor {} is in a "
                        "local mail domain",
                        sender, sender, rcpt));
    drop();
    return false;
  }
  if (Error err = vornfuncs::AddToQueue(ctx, msg)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return true;
}

}  // namespace vorn::notify
