/*
 * Delivers one queue item over a single route. SmtpSendMsg signs the body in place, finds the
 * sender domain's smart host and builds the common transaction; then it takes the migration
 * servers, the smart host or the MX hosts, in that order of precedence. A route that fails is not
 * followed by another: its error goes to ClassifyFailure together with the last server, and that
 * decides between permanent and temporary.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/send_msg.h"

#include <fmt/core.h>

#include <algorithm>
#include <ctime>

#include "dkim/dkim.h"
#include "dkim/sign.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"
#include "migration/migration.h"
#include "notify/notify.h"
#include "plugin_smtpqueue_sqlitefiles/remote/migration_route.h"
#include "plugins/mailstorage/domain_storage.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using commerr::Error;

std::string After(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? "" : address.substr(at + 1);
}

std::string Lower(std::string s) {
  // The unsigned char matters: std::tolower is undefined for the negative values a plain char may
  // hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The transaction settings shared by every route.
commerr::Result<Transaction> BaseTransaction(const context::Context& ctx,
                                             const std::string& rcpt_domain) {
  const auto& settings = vornsettings::FromContext(ctx);
  Transaction t;
  auto name = settings.Srv.ServerName.Get(ctx);
  if (!name) return commerr::Fail(commerr::Trace(name.error()));
  t.local_name = *name;
  auto min = settings.Queue.SendMessages.RemoteTLSMinVer.Get(ctx);
  if (!min) return commerr::Fail(commerr::Trace(min.error()));
  t.tls_min = TlsMinVersion(*min);
  // Chosen by the recipient's domain, yet it holds for the smart host as well, because that route
  // starts from a copy of this transaction.
  t.allow_plain =
      settings.Queue.SendMessages.AllowPlainTransferForDomains.Contains(
          ctx, rcpt_domain);
  return t;
}

}  // namespace

Error DkimSign(const context::Context& ctx, vorntypes::DeliveryItem& item,
               const std::string& domain) {
  auto key = dkim::GetPrivKeySelector(ctx, domain);
  if (!key) {
    // A domain without a key is no failure: the message goes out unsigned, its body untouched.
    if (commerr::Is(key.error(), dkim::ErrNoDkimKeyForDomain)) return {};
    return commerr::Trace(key.error());
  }
  auto signed_body = dkim::Sign(item.Body, domain, *key, std::time(nullptr));
  if (!signed_body) return commerr::Trace(signed_body.error());
  // Replaced only once signing has succeeded. A second call for the same item would take the
  // signed body as its input.
  item.Body = std::move(*signed_body);
  return {};
}

RefusalNotice NoticeToSender(const context::Context& ctx,
                             const vorntypes::DeliveryItem& item) {
  // Copies what it needs, so the notice stays valid after the item is gone or changed.
  return [ctx, id = item.MID, sender = item.Sender, rcpt = item.Rcpt](
             const std::string& server, const std::string& answer) {
    notify::notification n{id, sender, rcpt};
    return n.DeliveryRemoteSrvFail(ctx, server, answer);
  };
}

Error SmtpSendMsg(const context::Context& ctx, vorntypes::DeliveryItem& item,
                  const dns::Resolver& resolver) {
  return SmtpSendMsg(ctx, item, resolver, NoticeToSender(ctx, item));
}

Error SmtpSendMsg(const context::Context& ctx, vorntypes::DeliveryItem& item,
                  const dns::Resolver& resolver, const RefusalNotice& notice) {
  const std::string sender_domain = Lower(After(item.Sender));
  const std::string rcpt_domain = After(item.Rcpt);
  if (Error err = DkimSign(ctx, item, sender_domain)) {
    return commerr::Trace(err);
  }
  // Looked up before any connection is made, and also when the migration route is taken in the
  // end: an error here stops the delivery either way.
  auto smart_host = mailstorage::GetSmartHost(ctx, sender_domain);
  if (!smart_host) return commerr::Trace(smart_host.error());
  auto base = BaseTransaction(ctx, rcpt_domain);
  if (!base) return base.error();

  LastServer last;
  if (migration::Enabled(ctx) && migration::EnabledForDom(ctx, rcpt_domain)) {
    auto servers = migration::GetOtherServers(ctx, rcpt_domain);
    if (!servers) return commerr::Trace(servers.error());
    Error err = DeliverToOther(ctx, resolver, *base, rcpt_domain, *servers,
                               item, &last);
    if (!err) return {};
    journal::Debug(ctx, commerr::Trace(err));
    return ClassifyFailure(ctx, item, err, last, false, notice);
  }

  if (*smart_host) {
    const vorntypes::SmartHost& sh = **smart_host;
    Transaction t = *base;
    t.addr = fmt::format("{}:{}", sh.Host, sh.Port);
    t.sni = sh.Host;
    // Both parts are needed. With one missing there is no login and, since credentials also turn
    // on the certificate check, no check either.
    if (!sh.User.empty() && !sh.Pass.empty()) {
      t.credentials = Credentials{sh.User, sh.Pass};
    }
    auto reply = SendMail(t, item.Sender, item.Rcpt, item.Body);
    if (reply) {
      logutils::QueueMessageInfo(
          item.MID, fmt::format("=> {} over smarthost [{}] OK. SmartHost "
                                "answer: {}",
                                item.Rcpt, sh.Host, *reply));
      return {};
    }
    journal::Debug(ctx, commerr::Trace(reply.error()));
    // The untraced error goes on, so its reply code can still be read. The empty name makes the
    // notice's server read " [host]".
    return ClassifyFailure(ctx, item, reply.error(), {"", sh.Host}, true,
                           notice);
  }

  // A success is journalled within this call, unlike on the smart host route above.
  Error err = DeliverViaMx(ctx, resolver, *base, item, &last);
  if (!err) return {};
  return ClassifyFailure(ctx, item, err, last, false, notice);
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
