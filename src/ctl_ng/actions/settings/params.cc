#include <any>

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
    desc.push_back(std::vector<std::any>{int64_t{98}, std::move(title)});
  };
  auto text = [&](const auto& holder, std::string label) {
    desc.push_back(std::vector<std::any>{
        int64_t{1}, holder.Name(), std::move(label), holder.MustGet(ctx)});
  };
  auto number = [&](const auto& holder, std::string label) {
    desc.push_back(std::vector<std::any>{
        int64_t{3}, holder.Name(), std::move(label), holder.MustGet(ctx)});
  };
  auto number_min1 = [&](const auto& holder, std::string label) {
    desc.push_back(std::vector<std::any>{int64_t{6}, holder.Name(),
                                         std::move(label), holder.MustGet(ctx),
                                         int64_t{1}});
  };
  auto checkbox = [&](const auto& holder, std::string label) {
    desc.push_back(std::vector<std::any>{
        int64_t{4}, holder.Name(), std::move(label), holder.MustGet(ctx)});
  };
  auto lines = [&](const auto& holder, std::string label) {
    desc.push_back(std::vector<std::any>{
        int64_t{5}, holder.Name(), std::move(label), holder.MustGet(ctx)});
  };
  // A stored value outside the offered ones is offered as well, selected,
  // so that saving the page unchanged keeps it.
  auto tls_choice = [&](const auto& holder, std::string label) {
    std::string stored = holder.MustGet(ctx);
    std::vector<std::vector<std::string>> rows;
    bool offered = false;
    for (const char* version : {"1.3", "1.2", "1.0"}) {
      bool selected = stored == version;
      offered = offered || selected;
      rows.push_back({version, version, selected ? "selected" : ""});
    }
    if (!offered) rows.push_back({stored, stored, "selected"});
    desc.push_back(std::vector<std::any>{int64_t{97}, holder.Name(),
                                         std::move(label), std::move(rows)});
  };

  heading("Общие");
  text(s.Srv.ServerName,
       "Имя сервера (используется в приветствии SMTP и в HELO/EHLO)");
  text(s.Web.InboxCn,
       "Понятный псевдоним для папки INBOX (отображается в WEB-панели)");
  number(s.Srv.MsgSizeLimit, "Макс. размер письма в МБ");
  text(s.Srv.VarDir, "Каталог ФС для рабочих данных сервера");
  heading("IMAP");
  text(s.IMAP.ListenIP, "IP, на котором слушать порт IMAP");
  number(s.IMAP.PlainListenPort, "Порт IMAP");
  number(s.IMAP.SslListenPort, "Порт IMAPS (SSL)");
  number(s.IMAP.MaxClients,
         "Макс. количество одновременных входящих соединений IMAP");
  heading("SMTP");
  text(s.SMTP.ListenIP, "IP, на котором слушать порт SMTP");
  number(s.SMTP.PlainListenPort, "Порт SMTP");
  number(s.SMTP.SslListenPort, "Порт SMTPS (SSL)");
  number(s.SMTP.MaxClients,
         "Макс. количество одновременных входящих соединений SMTP");
  heading("LMTP");
  checkbox(s.LMTP.Delivery,
           "Включить доставку писем через LMTP (в противном случае будет "
           "запущен собственный сервер IMAP");
  text(s.LMTP.Host, "Хост LMTP, с которым будем соединяться");
  number(s.LMTP.Port, "Порт LMTP");
  heading("Очередь писем");
  number_min1(s.Queue.ConcurrentJobs,
              "Число параллельных обработчиков очереди SMTP");
  number_min1(s.Queue.JobTtlMinutes,
              "Максимальное время одного прохода обработки очереди SMTP "
              "(минут)");
  heading("Антиспам/антивирус");
  checkbox(s.SpamAV.MilterScan,
           "Включить поддержку антивируса и/или антиспама (протокол milter)");
  text(s.SpamAV.MilterHostPort,
       "Хост и порт milter для подключения к антивирусу/антиспаму "
       "(хост:порт)");
  number(s.SpamAV.MilterNetTimeout,
         "Сетевой таймаут ответа антивируса/антиспама (сек)");
  text(s.SpamAV.SpamScoreMimeHeader,
       "Имя заголовка письма для указания количества очков спама "
       "(устанавливается антиспамом)");
  heading("Авторизация");
  text(s.Auth.MasterUserSep, "Разделитель логина мастер-пользователя");
  checkbox(s.Auth.NeedTLS, "Требовать шифрования TLS/SSL для авторизации");
  checkbox(s.Auth.Security.Enable, "Включить систему защиты авторизации (бан)");
  number(s.Auth.Security.FailedAuthLookupMinutes,
         "Время жизни записи о проваленной попытке авторизации (минуты)");
  number(s.Auth.Security.BanTimeMinutes, "Длительность бана (минуты)");
  number(s.Auth.Security.MaxFailedAuthAttempts,
         "Макс. количество провалов авторизации до бана");
  lines(s.Auth.Security.FailedAuthWhitelist,
        "Список исключения IP системы защиты авторизации (192.168.0.1 или "
        "192.168.0.0/24)");
  heading("Шифрование транспорта");
  text(s.TransportEnc.SslCert, "Путь до сертификата SSL");
  text(s.TransportEnc.SslKey, "Путь до закрытого ключа SSL");
  heading("Отправка писем");
  tls_choice(s.Queue.SendMessages.RemoteTLSMinVer,
             "Минимальная версия TLS для исходящих соединений SMTP");
  lines(s.Queue.SendMessages.AllowPlainTransferForDomains,
        "Домены получателей, для которых разрешена незашифрованная отправка "
        "(один на строку)");
  heading("Сессии SMTP. Доступ");
  checkbox(s.SMTP.Access.BlackWhiteLists,
           "Включить белые/чёрный списки IP/email отправителей");
  lines(s.SMTP.Access.FullAllowedHosts,
        "Список IP с полным доступом (один на строку)");
  checkbox(s.SMTP.Access.AllowEmptySenderForFullAllowedHosts,
           "Разрешить пустой email отправителя для IP с полным доступом");
  heading("Сессии SMTP. Greylist");
  checkbox(s.SMTP.GreyList.Enable, "Включить Greylist");
  lines(s.SMTP.GreyList.SkipDomains,
        "Список исключения доменов отправителей для greylist-а (один на "
        "строку)");
  number(s.SMTP.GreyList.RecordLifetimeHours,
         "Срок жизни записи серого списка greylist-а (часы)");
  number(s.SMTP.GreyList.WhitelistRecordLifetimeHours,
         "Срок жизни записи белого списка greylist-а (часы)");
  number(s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec,
         "Интервал очистки устаревших записей greylist-а (сек)");
  heading("Сессии SMTP. DNSBL");
  checkbox(s.SMTP.DNSBL.Enable, "Включить проверки DNSBL");
  number(s.SMTP.DNSBL.ListedAtThreshold,
         "Количество списков DNSBL в которых найден отправитель для "
         "блокировки письма");
  heading("Сессии SMTP. SPF");
  checkbox(s.SMTP.SPF.BlockSpfFailedSenders,
           "Блокировать письма, отправители которых не прошли проверку SPF");
  checkbox(s.SMTP.SPF.AllowSPFNoneOrNeutral,
           "Разрешить письма, для отправителей которых записи SPF "
           "неправильные, либо отсутствуют");
  heading("Отчёты о доставке");
  checkbox(s.Reports.AllowNotifyExternalUsers,
           "Разрешить отправку внешним отправителям отчётов о проблемах "
           "доставки");
  number(s.Reports.RetryBeforeNotify,
         "Количество попыток доставки, после которых отправителю будет "
         "послан отчёт о проблеме");
  heading("Журналирование");
  checkbox(s.Log.ConnOpenClose,
           "Журналировать начало и конец сессий (IMAP/SMTP)");
  heading("Миграция с/на другой сервера");
  checkbox(s.Srv.MigrationMode, "Включить режим миграции с другого сервера");
  return desc;
}

}  // namespace

commerr::Result<std::vector<elements::El>> getParams(const Context& ctx) {
  const vornsettings::Settings& settings = vornsettings::FromContext(ctx);
  SettingsDesc desc;
  if (commerr::Error err =
          noerrors::PanicToError([&] { desc = Describe(ctx, settings); })) {
    return commerr::Fail(commerr::Trace(err));
  }
  return tools::ConstructParams(desc);
}

}  // namespace vorn::ctl_ng::actions::settings
