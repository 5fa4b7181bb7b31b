/*
 * Fills an empty settings database with its first-run values. InitSettings takes the settings tree
 * and the data directory from the context, then passes each holder through Default, which checks
 * for the key before it writes. A stored non-empty "ServerName" means an earlier run got to its
 * end, so that one read decides whether anything else happens. A failure in the middle leaves the
 * name unset, and the next call goes through the whole list again, skipping the keys already
 * there.
 */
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
  // The ".." is folded as text, with no look at the disk: "/srv/mail/data" becomes
  // "/srv/mail/data/../certs/cert.pem" and then "/srv/mail/certs/cert.pem". The directory need not
  // exist, and a symbolic link in the path is not followed. A relative "data" gives
  // "certs/cert.pem".
  return (std::filesystem::path(data_dir) / ".." / "certs" / file)
      .lexically_normal()
      .string();
}

// Writes `value` under the key of `holder` only when the key is not stored:
// a value stored before, by the administrator or a plugin, is never
// replaced.
template <typename H>
void Default(const context::Context& ctx, const H& holder,
             const typename H::Value& value) {
  // The test is on the key, not on the value, so a stored false or an emptied list counts as set
  // and stays. Value is taken from the holder type alone, which lets the calls below pass plain
  // literals and braced lists.
  if (!holder.MustExist(ctx)) holder.MustSet(ctx, value);
}

}  // namespace

commerr::Error InitSettings(const context::Context& ctx) {
  const Settings& s = FromContext(ctx);
  const std::string& data_dir = vorntypes::CtxValues(ctx).DataDir;
  // The Must calls leave the lambda on the first failure, and PanicToError hands that failure back
  // as err, so no later default is tried.
  commerr::Error err = noerrors::PanicToError([&] {
    // This return leaves only the lambda: err stays empty and InitSettings reports success.
    if (!s.Srv.ServerName.MustGet(ctx).empty()) return;
    Default(ctx, s.Srv.MsgSizeLimit, 30);
    Default(ctx, s.Srv.MigrationMode, false);
    Default(ctx, s.Srv.LocalhostIP, "127.0.0.1");
    // Stored just as the context gives it, while the two certificate paths below are normalized.
    Default(ctx, s.Srv.VarDir, data_dir);

    Default(ctx, s.SMTP.ListenIP, "0.0.0.0");
    Default(ctx, s.SMTP.PlainListenPort, 25);
    Default(ctx, s.SMTP.SslListenPort, 465);
    Default(ctx, s.SMTP.MaxClients, 100);
    Default(ctx, s.SMTP.Access.FullAllowedHosts, {"127.0.0.1", "::1"});
    Default(ctx, s.SMTP.Access.AllowEmptySenderForFullAllowedHosts, false);
    Default(ctx, s.SMTP.Access.BlackWhiteLists, true);
    Default(ctx, s.SMTP.GreyList.Enable, true);
    Default(ctx, s.SMTP.GreyList.RecordLifetimeHours, 24);
    // 720 hours are 30 days, against one day for the record lifetime above.
    Default(ctx, s.SMTP.GreyList.WhitelistRecordLifetimeHours, 720);
    Default(ctx, s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec, 300);
    Default(ctx, s.SMTP.GreyList.SkipDomains, {"gmail.com", "yandex.ru"});
    Default(ctx, s.SMTP.DNSBL.Enable, true);
    Default(ctx, s.SMTP.DNSBL.ListedAtThreshold, 3);
    Default(ctx, s.SMTP.SPF.BlockSpfFailedSenders, true);
    Default(ctx, s.SMTP.SPF.AllowSPFNoneOrNeutral, false);

    Default(ctx, s.Queue.ConcurrentJobs, 4);
    Default(ctx, s.Queue.JobTtlMinutes, 15);
    Default(ctx, s.Queue.RetryStrategy,
            {300, 600, 1800, 3600, 7200, 18000, 36000, 86400, 172800});
    Default(ctx, s.Queue.SendMessages.RemoteTLSMinVer, "1.2");

    Default(ctx, s.LMTP.Delivery, false);
    Default(ctx, s.LMTP.Host, "127.0.0.1");
    Default(ctx, s.LMTP.Port, 24);

    Default(ctx, s.IMAP.ListenIP, "0.0.0.0");
    Default(ctx, s.IMAP.PlainListenPort, 143);
    Default(ctx, s.IMAP.SslListenPort, 993);
    Default(ctx, s.IMAP.MaxClients, 1000);
    Default(ctx, s.IMAP.PathSep, ".");

    Default(ctx, s.Web.InboxCn, "Входящие");

    Default(ctx, s.SpamAV.MilterScan, false);
    Default(ctx, s.SpamAV.MilterHostPort, "");
    Default(ctx, s.SpamAV.MilterNetTimeout, 300);

    Default(ctx, s.TransportEnc.SslCert, CertPath(data_dir, "cert.pem"));
    Default(ctx, s.TransportEnc.SslKey, CertPath(data_dir, "key.pem"));

    Default(ctx, s.Auth.MasterUserSep, "*");
    Default(ctx, s.Auth.NeedTLS, false);
    Default(ctx, s.Auth.Security.Enable, true);
    Default(ctx, s.Auth.Security.MaxFailedAuthAttempts, 3);
    Default(ctx, s.Auth.Security.FailedAuthLookupMinutes, 60);
    Default(ctx, s.Auth.Security.BanTimeMinutes, 60);
    Default(ctx, s.Auth.Security.FailedAuthWhitelist, {"127.0.0.1", "::1"});

    // The empty list is stored too, so the key exists from then on and later runs pass over it.
    Default(ctx, s.System.UserDBProviders, {});
    Default(ctx, s.System.MailStorages, {});
    Default(ctx, s.System.SmtpQueue, "");

    Default(ctx, s.Log.ConnOpenClose, false);

    Default(ctx, s.Reports.AllowNotifyExternalUsers, false);
    Default(ctx, s.Reports.RetryBeforeNotify, 2);

    Default(ctx, s.HTTP.PlainPort, 8808);
    Default(ctx, s.HTTP.SslPort, 8809);

    Default(ctx, s.Cals.ShowFromNWeeks, 2);
    Default(ctx, s.Cals.ShowToNWeeks, 52);
    Default(ctx, s.Cals.AllowFreebusy, true);
    Default(ctx, s.Cals.SenderLP, "calendars");

    // Written last: a start that fails before it writes the rest again.
    // The stored name is empty, which counts as none.
    s.Srv.ServerName.MustSet(ctx, kDefaultServerName);
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornsettings
