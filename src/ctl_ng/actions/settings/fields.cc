/*
 * Holds one table of the settings form's fields and derives from it the labels, the server's
 * refusals and the browser's checks, so a field's rule is changed in a single place. Refusal tests
 * a posted text in a fixed order: its length, then whether it parses if a number is due, then the
 * field's rule through Breaks. RulesScript walks the same table and writes a script that applies
 * the rules by input id. WordingOf supplies the message for both and the check's name for the
 * script, so a new Rule needs a case there as well as in Breaks.
 */
#include "ctl_ng/actions/settings/fields.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "lib/commerr/refusal.h"
#include "lib/vornsettings/base/form_text.h"
#include "util/access_lists.h"

namespace vorn::ctl_ng::actions::settings {
namespace {

// `key` is both the setting's name and the id of the input that the page script looks up, so an
// input without this id gets no check in the browser.
struct Field {
  std::string_view key;
  std::string_view label;
  Rule rule;
};

// In the page's order.
constexpr Field kFields[] = {
    {"ServerName",
     "Имя сервера (используется в приветствии SMTP и в HELO/EHLO)",
     Rule::kNotEmpty},
    {"WebInboxCn",
     "Понятный псевдоним для папки INBOX (отображается в WEB-панели)",
     Rule::kAny},
    {"MsgSizeLimit", "Макс. размер письма в МБ", Rule::kPositive},
    {"Vardir", "Каталог ФС для рабочих данных сервера", Rule::kAny},
    {"IMAPListenIP", "IP, на котором слушать порт IMAP", Rule::kIpAddress},
    {"IMAPListenPort", "Порт IMAP", Rule::kPort},
    {"IMAPSListenPort", "Порт IMAPS (SSL)", Rule::kPort},
    {"IMAPMaxClients",
     "Макс. количество одновременных входящих соединений IMAP",
     Rule::kPositive},
    {"SMTPListenIP", "IP, на котором слушать порт SMTP", Rule::kIpAddress},
    {"SMTPListenPort", "Порт SMTP", Rule::kPort},
    {"SMTPSListenPort", "Порт SMTPS (SSL)", Rule::kPort},
    {"SMTPMaxClients",
     "Макс. количество одновременных входящих соединений SMTP",
     Rule::kPositive},
    {"LMTPDelivery",
     "Включить доставку писем через LMTP (в противном случае будет запущен "
     "собственный сервер IMAP",
     Rule::kAny},
    {"LMTPHost", "Хост LMTP, с которым будем соединяться", Rule::kAny},
    {"LMTPPort", "Порт LMTP", Rule::kPort},
    {"QueueConcurrentJobs", "Число параллельных обработчиков очереди SMTP",
     Rule::kPositive},
    {"QueueJobTtlMinutes",
     "Максимальное время одного прохода обработки очереди SMTP (минут)",
     Rule::kPositive},
    {"MilterScan",
     "Включить поддержку антивируса и/или антиспама (протокол milter)",
     Rule::kAny},
    {"MilterHostPort",
     "Хост и порт milter для подключения к антивирусу/антиспаму (хост:порт)",
     Rule::kAny},
    {"MilterNetTimeout", "Сетевой таймаут ответа антивируса/антиспама (сек)",
     Rule::kNotNegative},
    {"SpamScoreMimeHeader",
     "Имя заголовка письма для указания количества очков спама "
     "(устанавливается антиспамом)",
     Rule::kAny},
    {"MasterUserSep", "Разделитель логина мастер-пользователя", Rule::kAny},
    {"AuthNeedTLS", "Требовать шифрования TLS/SSL для авторизации", Rule::kAny},
    {"AuthSecurity", "Включить систему защиты авторизации (бан)", Rule::kAny},
    {"FailedAuthLookupMinutes",
     "Время жизни записи о проваленной попытке авторизации (минуты)",
     Rule::kPositive},
    {"BanTimeMinutes", "Длительность бана (минуты)", Rule::kPositive},
    {"MaxFailedAuthAttempts", "Макс. количество провалов авторизации до бана",
     Rule::kPositive},
    {"FailedAuthWhitelist",
     "Список исключения IP системы защиты авторизации (192.168.0.1 или "
     "192.168.0.0/24)",
     Rule::kIpOrNetworkList},
    {"SslCert", "Путь до сертификата SSL", Rule::kAny},
    {"SslKey", "Путь до закрытого ключа SSL", Rule::kAny},
    {"RemoteTLSMinVer", "Минимальная версия TLS для исходящих соединений SMTP",
     Rule::kTlsVersion},
    {"SmtpAllowPlainForDomains",
     "Домены получателей, для которых разрешена незашифрованная отправка (один "
     "на строку)",
     Rule::kAny},
    {"SmtpAcl", "Включить белые/чёрный списки IP/email отправителей",
     Rule::kAny},
    {"FullallowedHosts", "Список IP с полным доступом (один на строку)",
     Rule::kIpList},
    {"AllowEmptySenderForFullallowedHosts",
     "Разрешить пустой email отправителя для IP с полным доступом", Rule::kAny},
    {"CheckGreylist", "Включить Greylist", Rule::kAny},
    {"GreylistSkipDomains",
     "Список исключения доменов отправителей для greylist-а (один на строку)",
     Rule::kAny},
    {"GreylistRecordLifetimeHours",
     "Срок жизни записи серого списка greylist-а (часы)", Rule::kAny},
    {"WhitelistRecordLifetimeHours",
     "Срок жизни записи белого списка greylist-а (часы)", Rule::kAny},
    {"CleanExpiredGreyrecordsIntervalSec",
     "Интервал очистки устаревших записей greylist-а (сек)", Rule::kAny},
    {"CheckDnsbl", "Включить проверки DNSBL", Rule::kAny},
    {"DnsblListedAtThreshold",
     "Количество списков DNSBL в которых найден отправитель для блокировки "
     "письма",
     Rule::kAny},
    {"BlockSpfFailedSenders",
     "Блокировать письма, отправители которых не прошли проверку SPF",
     Rule::kAny},
    {"AllowSPFNoneOrNeutral",
     "Разрешить письма, для отправителей которых записи SPF неправильные, либо "
     "отсутствуют",
     Rule::kAny},
    {"AllowNotifyExternalUsers",
     "Разрешить отправку внешним отправителям отчётов о проблемах доставки",
     Rule::kAny},
    {"RetryBeforeNotify",
     "Количество попыток доставки, после которых отправителю будет послан "
     "отчёт о проблеме",
     Rule::kAny},
    {"LogConnOpenClose", "Журналировать начало и конец сессий (IMAP/SMTP)",
     Rule::kAny},
    {"MigrationMode", "Включить режим миграции с другого сервера", Rule::kAny},
};

// Returns a pointer into the static table, valid for the whole run, or null for a key not listed,
// which callers must handle.
const Field* Find(std::string_view key) {
  for (const Field& field : kFields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

bool IsIpAddress(const std::string& text) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Whether every entry of a list passes `entry_ok`: each line trimmed, as
// the list is stored, blank ones passed over. Spaces inside an entry stay,
// so that it is refused rather than stored squeezed into another value.
template <typename Check>
bool EveryEntry(std::string_view text, Check entry_ok) {
  for (std::string_view line : vornsettings::base::SplitLines(text)) {
    std::string entry(vornsettings::base::TrimSpace(line));
    if (!entry.empty() && !entry_ok(entry)) return false;
  }
  return true;
}

// What a rule asks, as the refusal says it, and the page script's name for
// it (none where the browser has nothing to check: a drop-down list offers
// only allowed values).
struct Wording {
  std::string_view text;
  const char* script = nullptr;
};

Wording WordingOf(Rule rule) {
  switch (rule) {
    case Rule::kNotEmpty:
      return {"значение не может быть пустым", "required"};
    case Rule::kIpAddress:
      return {"нужен IP-адрес (IPv4 или IPv6)", "ip"};
    case Rule::kIpList:
      return {"нужны IP-адреса (IPv4 или IPv6), по одному на строку", "iplist"};
    case Rule::kIpOrNetworkList:
      return {
          "нужны IP-адреса или сети CIDR (192.168.0.0/24), по одному на "
          "строку",
          "netlist"};
    case Rule::kPort:
      return {"нужен номер порта от 1 до 65535", "port"};
    case Rule::kPositive:
      return {"нужно целое число не меньше 1", "min1"};
    case Rule::kNotNegative:
      return {"нужно целое число не меньше 0", "min0"};
    case Rule::kTlsVersion:
      return {"допустимы только версии 1.3, 1.2 и 1.0"};
    case Rule::kAny:
      break;
  }
  // Reached for kAny, which refuses nothing by itself: its text is for Refusal, when a number does
  // not parse.
  return {"нужно целое число"};
}

// Text rules read `text` and numeric ones read `number`, ignoring the other argument. A text that
// failed to parse must not get here as 0, which kNotNegative would accept.
bool Breaks(Rule rule, const std::string& text, int64_t number) {
  switch (rule) {
    case Rule::kNotEmpty:
      return text.empty();
    case Rule::kIpAddress:
      return !IsIpAddress(text);
    case Rule::kIpList:
      return !EveryEntry(text, IsIpAddress);
    case Rule::kIpOrNetworkList:
      return !EveryEntry(text, util::IsAddressOrNetwork);
    case Rule::kPort:
      return number < 1 || number > 65535;
    case Rule::kPositive:
      return number < 1;
    case Rule::kNotNegative:
      return number < 0;
    case Rule::kTlsVersion:
      // The text must equal a listed version exactly, so 1.1, 1.30 and an empty value are refused.
      return std::none_of(std::begin(kTlsVersions), std::end(kTlsVersions),
                          [&](const char* v) { return text == v; });
    case Rule::kAny:
      break;
  }
  return false;
}

}  // namespace

// The view refers to a string literal in the table, so callers may keep it without copying.
std::string_view Label(std::string_view key) {
  const Field* field = Find(key);
  return field ? field->label : std::string_view();
}

// For MsgSizeLimit posted as a number, 5 gives an empty string, 0 parses but breaks kPositive and
// is told to be at least 1, and "abc" fails to parse and is told only that an integer is needed.
std::string Refusal(std::string_view key, const std::string& text,
                    bool number) {
  const Field* field = Find(key);
  // Checked first: no rule reads, nor does the form type back, a longer one.
  if (commerr::Longer(text, commerr::kSettingLength)) {
    // A key not in the table is refused under its own name, as it has no label.
    return commerr::Refuse(std::string(field ? field->label : key),
                           commerr::kSettingLength.need)
        .Text();
  }
  // An unlisted key has no rule to break, yet its length and, for a number, its parsing are still
  // checked.
  Rule rule = field ? field->rule : Rule::kAny;
  // Stays 0 when `number` is false, so a field with kPort or kPositive has to be asked about as a
  // number; otherwise every text would be refused.
  int64_t value = 0;
  bool broken = false;
  if (number) {
    auto parsed = vornsettings::base::ParseInt64(text);
    if (parsed) value = *parsed;
    broken = !parsed;
    // Swaps the rule for the message's sake: a port posted as "abc" is told that an integer is
    // needed, not which range it must lie in.
    if (broken) rule = Rule::kAny;
  }
  // `broken` is tested first, so Breaks does not see the 0 left by a failed parse.
  if (!broken && !Breaks(rule, text, value)) return "";
  return fmt::format("Поле «{}»: {}", field ? field->label : key,
                     WordingOf(rule).text);
}

std::string RulesScript() {
  std::string rules;
  for (const Field& field : kFields) {
    // Fields whose rule has no script name, kAny and kTlsVersion, are left out. Others add a pair
    // such as ["SMTPListenPort", "port"], and the comma after the last pair is legal in a
    // JavaScript array.
    if (const char* script = WordingOf(field.rule).script) {
      rules += fmt::format("[\"{}\", \"{}\"], ", field.key, script);
    }
  }
  return fmt::format(
      R"(document.addEventListener("DOMContentLoaded", function () {{
  var v4 = /^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])[.]){{3}}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$/;
  function isIp(text) {{
    if (v4.test(text)) return true;
    if (!/^[0-9A-Fa-f:.]+$/.test(text) || text.indexOf(":") < 0) return false;
    try {{ new URL("http://[" + text + "]/"); return true; }} catch (e) {{ return false; }}
  }}
  function isNet(text) {{
    var slash = text.lastIndexOf("/");
    if (slash < 0) return isIp(text);
    var ip = text.slice(0, slash), bits = text.slice(slash + 1);
    return isIp(ip) && /^(0|[1-9][0-9]{{0,2}})$/.test(bits) &&
        Number(bits) <= (v4.test(ip) ? 32 : 128);
  }}
  function everyLine(test) {{
    return function (text) {{
      return text.split("\n").every(function (line) {{
        line = line.trim();
        return line === "" || test(line);
      }});
    }};
  }}
  var checks = {{
    ip: [function (text) {{ return isIp(text.trim()); }}, "{}"],
    iplist: [everyLine(isIp), "{}"],
    netlist: [everyLine(isNet), "{}"]
  }};
  [{}].forEach(function (rule) {{
    var input = document.getElementById(rule[0]);
    if (!input) return;
    if (rule[1] === "required") input.required = true;
    if (rule[1] === "port") {{ input.min = "1"; input.max = "65535"; }}
    if (rule[1] === "min1") input.min = "1";
    if (rule[1] === "min0") input.min = "0";
    var test = checks[rule[1]];
    if (test) {{
      var check = function () {{
        input.setCustomValidity(test[0](input.value) ? "" : test[1]);
      }};
      input.addEventListener("input", check);
      check();
    }}
  }});
}});
)",
      WordingOf(Rule::kIpAddress).text, WordingOf(Rule::kIpList).text,
      WordingOf(Rule::kIpOrNetworkList).text, rules);
}

}  // namespace vorn::ctl_ng::actions::settings
