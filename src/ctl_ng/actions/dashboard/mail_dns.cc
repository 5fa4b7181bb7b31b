/*
 * Tells administrators and users which host and ports to enter in a mail client, and which DNS
 * records to publish for each domain. Both blocks ask tlsAvailable first, since the presence of
 * the certificate and key decides between plain and TLS ports and whether the records for secure
 * services are listed. The DNS block takes its domains from getAllDomains and its signing record
 * from the DKIM key store. Settings are read once, before the rows are built, so all rows of a
 * block agree.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "dkim/dkim.h"
#include "lib/vornsettings/settings.h"
#include "util/tls.h"

namespace vorn::ctl_ng::actions::dashboard {
namespace {

// A failed check of the files counts as no TLS.
bool tlsAvailable(const Context& ctx) {
  auto exists = util::CertKeyExists(ctx);
  return exists && *exists;
}

}  // namespace

Result<El> GetMailBlock(const Context& ctx, const structs::Session& session) {
  const auto& settings = vornsettings::FromContext(ctx);
  bool tls = tlsAvailable(ctx);
  // Only the port that will be shown is read, so an unreadable setting of the other kind does not
  // fail the block.
  int64_t imap_port = tls ? settings.IMAP.SslListenPort.MustGet(ctx)
                          : settings.IMAP.PlainListenPort.MustGet(ctx);
  int64_t smtp_port = tls ? settings.SMTP.SslListenPort.MustGet(ctx)
                          : settings.SMTP.PlainListenPort.MustGet(ctx);
  // Without TLS the encryption row stays in the table with an empty value.
  std::string encryption = tls ? "SSL/TLS" : "";
  std::string server = settings.Srv.ServerName.MustGet(ctx);

  auto table = [&](int64_t port) {
    std::vector<El> rows = {
        Row(elements::Text("Server"), {elements::Text(server)}),
        Row(elements::Text("Port"), {elements::Text(fmt::format("{}", port))}),
        Row(elements::Text("Шифрование"), {elements::Text(encryption)}),
        Row(elements::Text("Проверка подлинности"),
            {elements::Text("Простой пароль / Логин")}),
    };
    // The administrator's name is not shown as a mail login; other users see the name they are
    // signed in with.
    if (session.User != structs::kAdminName) {
      rows.push_back(Row(elements::Text("Логин/Имя пользователя"),
                         {elements::Text(session.User)}));
    }
    return CentredTable("table", std::move(rows));
  };
  return Row(elements::Text("Параметры подключения почтовых клиентов"),
             {CentredTable("table w-auto",
                           {Row(elements::Text("IMAP"), {table(imap_port)}),
                            Row(elements::Text("SMTP"), {table(smtp_port)})})});
}

Result<El> GetDnsBlock(const Context& ctx) {
  auto domains = getAllDomains(ctx);
  if (!domains) return commerr::Fail(domains.error());
  const auto& settings = vornsettings::FromContext(ctx);
  std::string server = settings.Srv.ServerName.MustGet(ctx);
  int64_t smtp_port = settings.SMTP.PlainListenPort.MustGet(ctx);
  bool tls = tlsAvailable(ctx);
  // The zeros are placeholders that are not printed: both ports are used only under the same `tls`
  // condition below.
  int64_t smtps_port = tls ? settings.SMTP.SslListenPort.MustGet(ctx) : 0;
  int64_t imaps_port = tls ? settings.IMAP.SslListenPort.MustGet(ctx) : 0;

  std::vector<El> rows;
  for (const auto& d : *domains) {
    // The dot added after each name makes it absolute, so "mail.example.com" becomes
    // "mail.example.com." and a name server does not append the zone to it.
    std::vector<std::string> lines = {
        fmt::format("{}.           \tIN\tMX\t10\t{}.", d, server),
        fmt::format("{}.           \tIN\tTXT\t\"v=spf1 mx -all\"", d),
        fmt::format("_dmarc.{}.    \tIN\tTXT\t\"v=DMARC1; p=quarantine; "
                    "rua=mailto:abuse@{}\"",
                    d, d),
    };
    auto dkim_line = dkim::GetDnsTxt(ctx, d);
    if (dkim_line) {
      lines.push_back(*dkim_line);
    } else if (!commerr::Is(dkim_line.error(), dkim::ErrNoDkimKeyForDomain)) {
      return commerr::Fail(commerr::Trace(dkim_line.error()));
    }
    lines.push_back(fmt::format("imap.{}.      \tIN\tCNAME\t{}.", d, server));
    lines.push_back(fmt::format("smtp.{}.      \tIN\tCNAME\t{}.", d, server));
    lines.push_back(fmt::format("_smtp._tcp.{}.\tIN\tSRV\t10\t0\t{}\t{}.", d,
                                smtp_port, server));
    // No service listens for the calendar and contacts clients, so no
    // record points them anywhere.
    if (tls) {
      lines.push_back(fmt::format("_smtps._tcp.{}.   \tIN\tSRV\t0\t0\t{}\t{}.",
                                  d, smtps_port, server));
      lines.push_back(fmt::format("_imaps._tcp.{}.   \tIN\tSRV\t0\t0\t{}\t{}.",
                                  d, imaps_port, server));
    }
    // A domain has six records with neither key nor TLS; a key's text and two TLS records come on
    // top. The area shows seven rows, and with wrapping off a long key record stays on one line.
    El area = elements::TextArea(
        {{"style",
          "margin-left: auto; margin-right: auto; display: flex; "
          "justify-content: center;"},
         {"cols", "80"},
         {"rows", "7"},
         {"overflow-x", "scroll"},
         {"wrap", "off"},
         {"disabled", "true"}},
        fmt::format("{}", fmt::join(lines, "\n")));
    rows.push_back(Row(elements::Text(d), {std::move(area)}));
  }
  return Row(elements::Text("Рекомендации для зоны DNS"),
             {CentredTable("table w-auto", std::move(rows))});
}

}  // namespace vorn::ctl_ng::actions::dashboard
