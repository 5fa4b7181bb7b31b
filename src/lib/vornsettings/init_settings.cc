#include <filesystem>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::vornsettings {
namespace {

// Any non-empty name: an empty "ServerName" makes every start write the
// defaults again.
constexpr char kDefaultServerName[] = "mail.example.com";

// `file` in the "certs" directory beside the data directory, so that
// "/srv/mail/data" and "/srv/mail/data/" both give "/srv/mail/certs/<file>".
std::string CertPath(const std::string& data_dir, const char* file) {
  return (std::filesystem::path(data_dir) / ".." / "certs" / file)
      .lexically_normal()
      .string();
}

}  // namespace

commerr::Error InitSettings(const context::Context& ctx) {
  const Settings& s = FromContext(ctx);
  const std::string& data_dir = vorntypes::CtxValues(ctx).DataDir;
  commerr::Error err = noerrors::PanicToError([&] {
    if (!s.Srv.ServerName.MustGet(ctx).empty()) return;
    s.Srv.MsgSizeLimit.MustSet(ctx, 30);
    s.Srv.MigrationMode.MustSet(ctx, false);
    s.Srv.LocalhostIP.MustSet(ctx, "127.0.0.1");
    s.Srv.VarDir.MustSet(ctx, data_dir);

    s.SMTP.ListenIP.MustSet(ctx, "0.0.0.0");
    s.SMTP.PlainListenPort.MustSet(ctx, 25);
    s.SMTP.SslListenPort.MustSet(ctx, 465);
    s.SMTP.MaxClients.MustSet(ctx, 100);
    s.SMTP.Access.FullAllowedHosts.MustSet(ctx, {"127.0.0.1", "::1"});
    s.SMTP.Access.AllowEmptySenderForFullAllowedHosts.MustSet(ctx, false);
    s.SMTP.Access.BlackWhiteLists.MustSet(ctx, true);
    s.SMTP.GreyList.Enable.MustSet(ctx, true);
    s.SMTP.GreyList.RecordLifetimeHours.MustSet(ctx, 24);
    s.SMTP.GreyList.WhitelistRecordLifetimeHours.MustSet(ctx, 720);
    s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec.MustSet(ctx, 300);
    s.SMTP.GreyList.SkipDomains.MustSet(ctx, {"gmail.com", "yandex.ru"});
    s.SMTP.DNSBL.Enable.MustSet(ctx, true);
    s.SMTP.DNSBL.ListedAtThreshold.MustSet(ctx, 3);
    s.SMTP.SPF.BlockSpfFailedSenders.MustSet(ctx, true);
    s.SMTP.SPF.AllowSPFNoneOrNeutral.MustSet(ctx, false);

    s.Queue.ConcurrentJobs.MustSet(ctx, 4);
    s.Queue.JobTtlMinutes.MustSet(ctx, 15);
    s.Queue.RetryStrategy.MustSet(
        ctx, {300, 600, 1800, 3600, 7200, 18000, 36000, 86400, 172800});
    s.Queue.SendMessages.RemoteTLSMinVer.MustSet(ctx, "1.2");

    s.LMTP.Delivery.MustSet(ctx, false);
    s.LMTP.Host.MustSet(ctx, "127.0.0.1");
    s.LMTP.Port.MustSet(ctx, 24);

    s.IMAP.ListenIP.MustSet(ctx, "0.0.0.0");
    s.IMAP.PlainListenPort.MustSet(ctx, 143);
    s.IMAP.SslListenPort.MustSet(ctx, 993);
    s.IMAP.MaxClients.MustSet(ctx, 1000);
    s.IMAP.PathSep.MustSet(ctx, ".");

    s.Web.InboxCn.MustSet(ctx, "Входящие");

    s.SpamAV.MilterScan.MustSet(ctx, false);
    s.SpamAV.MilterHostPort.MustSet(ctx, "");
    s.SpamAV.MilterNetTimeout.MustSet(ctx, 300);

    s.TransportEnc.SslCert.MustSet(ctx, CertPath(data_dir, "cert.pem"));
    s.TransportEnc.SslKey.MustSet(ctx, CertPath(data_dir, "key.pem"));

    s.Auth.MasterUserSep.MustSet(ctx, "*");
    s.Auth.NeedTLS.MustSet(ctx, false);
    s.Auth.Security.Enable.MustSet(ctx, true);
    s.Auth.Security.MaxFailedAuthAttempts.MustSet(ctx, 3);
    s.Auth.Security.FailedAuthLookupMinutes.MustSet(ctx, 60);
    s.Auth.Security.BanTimeMinutes.MustSet(ctx, 60);
    s.Auth.Security.FailedAuthWhitelist.MustSet(ctx, {"127.0.0.1", "::1"});

    s.System.UserDBProviders.MustSet(ctx, {});
    s.System.MailStorages.MustSet(ctx, {});
    s.System.SmtpQueue.MustSet(ctx, "");

    s.Log.ConnOpenClose.MustSet(ctx, false);

    s.Reports.AllowNotifyExternalUsers.MustSet(ctx, false);
    s.Reports.RetryBeforeNotify.MustSet(ctx, 2);

    s.HTTP.PlainPort.MustSet(ctx, 8808);
    s.HTTP.SslPort.MustSet(ctx, 8809);

    s.Cals.ShowFromNWeeks.MustSet(ctx, 2);
    s.Cals.ShowToNWeeks.MustSet(ctx, 52);
    s.Cals.AllowFreebusy.MustSet(ctx, true);
    s.Cals.SenderLP.MustSet(ctx, "calendars");

    s.Srv.ServerName.MustSet(ctx, kDefaultServerName);
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornsettings
