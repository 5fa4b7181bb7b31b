/*
 * Turns the stored settings into the rows of the settings form. Describe lists headings and fields
 * as loosely typed items, each a vector that starts with a numeric code, and getParams has
 * tools::ConstructParams turn that list into elements. Reading a setting may panic, so the whole
 * description is built inside PanicToError and either completes or becomes one error. Posted
 * values, when given, are laid over the stored ones before the rows are made.
 */
#include <any>

#include "ctl_ng/actions/settings/fields.h"
#include "ctl_ng/actions/settings/settings.h"
#include "ctl_ng/tools/params_constructor.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"

namespace vorn::ctl_ng::actions::settings {
namespace {

using vorntypes::SettingsDesc;

// The form's items, in the page's order.
SettingsDesc Describe(const Context& ctx, const vornsettings::Settings& s) {
  SettingsDesc desc;
  auto heading = [&](std::string title) {
    // std::any keeps the exact type, so the code is spelled as an int64_t; a bare 98 would be held
    // as an int, and a cast to int64_t would fail.
    desc.push_back(std::vector<std::any>{int64_t{98}, std::move(title)});
  };
  // An item of `code` for `holder` with its label and stored value.
  auto item = [&](int64_t code, const auto& holder) {
    // Name() is both the item's field name and the key to its label; update.cc looks up the posted
    // value by the same name.
    desc.push_back(std::vector<std::any>{code, holder.Name(),
                                         std::string(Label(holder.Name())),
                                         holder.MustGet(ctx)});
  };
  auto text = [&](const auto& holder) { item(1, holder); };
  auto number = [&](const auto& holder) { item(3, holder); };
  auto checkbox = [&](const auto& holder) { item(4, holder); };
  auto lines = [&](const auto& holder) { item(5, holder); };
  auto number_min1 = [&](const auto& holder) {
    item(6, holder);
    // The cast yields a reference, so the 1 lands in the item just added, as a fifth element after
    // code, name, label and value. It has to follow item(), which makes that element the last of
    // desc.
    std::any_cast<std::vector<std::any>&>(desc.back()).push_back(int64_t{1});
  };
  // A stored value outside the offered ones preselects none, so the
  // browser shows (and a save stores) the first.
  auto tls_choice = [&](const auto& holder) {
    std::string stored = holder.MustGet(ctx);
    std::vector<std::vector<std::string>> rows;
    for (const char* version : kTlsVersions) {
      // Each row is the version twice and then a mark. With the second version stored, the first
      // row's mark is empty and the second row's is "selected".
      rows.push_back({version, version, stored == version ? "selected" : ""});
    }
    desc.push_back(std::vector<std::any>{int64_t{97}, holder.Name(),
                                         std::string(Label(holder.Name())),
                                         std::move(rows)});
  };

  // The fields from here on must match StoreOrder in update.cc: one listed only here would be
  // shown but never checked or stored.
  heading("Общие");
  text(s.Srv.ServerName);
  text(s.Web.InboxCn);
  number(s.Srv.MsgSizeLimit);
  text(s.Srv.VarDir);
  heading("IMAP");
  text(s.IMAP.ListenIP);
  number(s.IMAP.PlainListenPort);
  number(s.IMAP.SslListenPort);
  number(s.IMAP.MaxClients);
  heading("SMTP");
  text(s.SMTP.ListenIP);
  number(s.SMTP.PlainListenPort);
  number(s.SMTP.SslListenPort);
  number(s.SMTP.MaxClients);
  heading("LMTP");
  checkbox(s.LMTP.Delivery);
  text(s.LMTP.Host);
  number(s.LMTP.Port);
  heading("Очередь писем");
  number_min1(s.Queue.ConcurrentJobs);
  number_min1(s.Queue.JobTtlMinutes);
  heading("Антиспам/антивирус");
  checkbox(s.SpamAV.MilterScan);
  text(s.SpamAV.MilterHostPort);
  number(s.SpamAV.MilterNetTimeout);
  text(s.SpamAV.SpamScoreMimeHeader);
  heading("Авторизация");
  text(s.Auth.MasterUserSep);
  checkbox(s.Auth.NeedTLS);
  checkbox(s.Auth.Security.Enable);
  number(s.Auth.Security.FailedAuthLookupMinutes);
  number(s.Auth.Security.BanTimeMinutes);
  number(s.Auth.Security.MaxFailedAuthAttempts);
  lines(s.Auth.Security.FailedAuthWhitelist);
  heading("Шифрование транспорта");
  text(s.TransportEnc.SslCert);
  text(s.TransportEnc.SslKey);
  heading("Отправка писем");
  tls_choice(s.Queue.SendMessages.RemoteTLSMinVer);
  lines(s.Queue.SendMessages.AllowPlainTransferForDomains);
  heading("Сессии SMTP. Доступ");
  checkbox(s.SMTP.Access.BlackWhiteLists);
  lines(s.SMTP.Access.FullAllowedHosts);
  checkbox(s.SMTP.Access.AllowEmptySenderForFullAllowedHosts);
  heading("Сессии SMTP. Greylist");
  checkbox(s.SMTP.GreyList.Enable);
  lines(s.SMTP.GreyList.SkipDomains);
  number(s.SMTP.GreyList.RecordLifetimeHours);
  number(s.SMTP.GreyList.WhitelistRecordLifetimeHours);
  number(s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec);
  heading("Сессии SMTP. DNSBL");
  checkbox(s.SMTP.DNSBL.Enable);
  number(s.SMTP.DNSBL.ListedAtThreshold);
  heading("Сессии SMTP. SPF");
  checkbox(s.SMTP.SPF.BlockSpfFailedSenders);
  checkbox(s.SMTP.SPF.AllowSPFNoneOrNeutral);
  heading("Отчёты о доставке");
  checkbox(s.Reports.AllowNotifyExternalUsers);
  number(s.Reports.RetryBeforeNotify);
  heading("Журналирование");
  checkbox(s.Log.ConnOpenClose);
  heading("Миграция с/на другой сервера");
  checkbox(s.Srv.MigrationMode);
  return desc;
}

}  // namespace

commerr::Result<std::vector<elements::El>> getParams(const Context& ctx,
                                                     const Params* posted) {
  const vornsettings::Settings& settings = vornsettings::FromContext(ctx);
  SettingsDesc desc;
  // desc is assigned only once Describe has returned, so a panic halfway leaves no partial list
  // behind.
  if (commerr::Error err =
          noerrors::PanicToError([&] { desc = Describe(ctx, settings); })) {
    return commerr::Fail(commerr::Trace(err));
  }
  if (!posted) return tools::ConstructParams(desc);
  return tools::ConstructParams(tools::WithPosted(std::move(desc), *posted));
}

}  // namespace vorn::ctl_ng::actions::settings
