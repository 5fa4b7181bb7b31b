/*
 * Handles the save of the settings form. Update first has checkParams test the posted values, then
 * has setParams store them, save the system record and ask for a restart, and at the end shows the
 * form again from storage. Checking and storing walk the same StoreOrder list, so the refusal
 * shown belongs to the first bad field in that order. The steps must keep their order, since
 * setParams relies on the check having passed.
 */
#include <type_traits>
#include <variant>

#include "cfg/syscfg.h"
#include "ctl_ng/actions/settings/fields.h"
#include "ctl_ng/actions/settings/settings.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/settings.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::settings {
namespace {

namespace base = vornsettings::base;

using Field = std::variant<const base::String*, const base::Int64*,
                           const base::Bool*, const base::StringList*>;

// The fields in the order in which they are stored.
std::vector<Field> StoreOrder(const vornsettings::Settings& s) {
  // The pointers refer into s, so they are valid only while that settings tree lives. They let
  // fields of four types share one list, and the visitors below call the same methods on whichever
  // type is held.
  return {
      &s.Srv.ServerName,
      &s.SMTP.Access.FullAllowedHosts,
      &s.SMTP.Access.AllowEmptySenderForFullAllowedHosts,
      &s.SMTP.ListenIP,
      &s.SMTP.PlainListenPort,
      &s.SMTP.SslListenPort,
      &s.SMTP.MaxClients,
      &s.Queue.ConcurrentJobs,
      &s.Queue.JobTtlMinutes,
      &s.LMTP.Delivery,
      &s.LMTP.Host,
      &s.LMTP.Port,
      &s.IMAP.ListenIP,
      &s.IMAP.PlainListenPort,
      &s.IMAP.SslListenPort,
      &s.IMAP.MaxClients,
      &s.Web.InboxCn,
      &s.Srv.MsgSizeLimit,
      &s.SpamAV.MilterScan,
      &s.SpamAV.MilterHostPort,
      &s.SpamAV.MilterNetTimeout,
      &s.SpamAV.SpamScoreMimeHeader,
      &s.Srv.VarDir,
      &s.TransportEnc.SslCert,
      &s.TransportEnc.SslKey,
      &s.Queue.SendMessages.RemoteTLSMinVer,
      &s.Queue.SendMessages.AllowPlainTransferForDomains,
      &s.Auth.MasterUserSep,
      &s.SMTP.GreyList.SkipDomains,
      &s.SMTP.GreyList.RecordLifetimeHours,
      &s.SMTP.GreyList.WhitelistRecordLifetimeHours,
      &s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec,
      &s.SMTP.DNSBL.ListedAtThreshold,
      &s.Auth.NeedTLS,
      &s.Auth.Security.Enable,
      &s.Auth.Security.FailedAuthLookupMinutes,
      &s.Auth.Security.BanTimeMinutes,
      &s.Auth.Security.MaxFailedAuthAttempts,
      &s.Auth.Security.FailedAuthWhitelist,
      &s.SMTP.SPF.BlockSpfFailedSenders,
      &s.SMTP.SPF.AllowSPFNoneOrNeutral,
      &s.SMTP.GreyList.Enable,
      &s.SMTP.Access.BlackWhiteLists,
      &s.SMTP.DNSBL.Enable,
      &s.Log.ConnOpenClose,
      &s.Reports.AllowNotifyExternalUsers,
      &s.Reports.RetryBeforeNotify,
      &s.Srv.MigrationMode,
  };
}

}  // namespace

std::string checkParams(const Context& ctx, const Params& params) {
  for (const Field& field : StoreOrder(vornsettings::FromContext(ctx))) {
    std::string refusal = std::visit(
        [&](const auto* holder) {
          // Dereferencing the pointer gives a const reference, which decay strips before the
          // comparison; without it the test would be false for base::Int64 too.
          bool number =
              std::is_same_v<std::decay_t<decltype(*holder)>, base::Int64>;
          return Refusal(holder->Name(),
                         tools::PostedRef(params, holder->Name()), number);
        },
        field);
    // The walk stops at the first refusal: with both ServerName and VarDir bad, only ServerName is
    // reported.
    if (!refusal.empty()) return refusal;
  }
  return "";
}

commerr::Error setParams(const Context& ctx, const Params& params) {
  commerr::Error err = noerrors::PanicToError([&] {
    for (const Field& field : StoreOrder(vornsettings::FromContext(ctx))) {
      std::visit(
          [&](const auto* holder) {
            holder->SetFromWeb(ctx, tools::Posted(params, holder->Name()));
          },
          field);
    }
    // Reached only after every field was taken; a panic in the loop skips it, and the error return
    // below then skips the restart as well.
    cfg::SaveCfg();
  });
  if (err) return commerr::Trace(err);
  if (commerr::Error err = util::Restart(ctx)) return commerr::Trace(err);
  return {};
}

tk::Result Update(const Context& ctx, structs::Session* session,
                  Params params) {
  // Nothing is stored, and no restart asked for, while a value is refused;
  // the form comes back as it was typed.
  if (std::string refusal = checkParams(ctx, params); !refusal.empty()) {
    return showPage(ctx, refusal, &params);
  }
  if (commerr::Error err = setParams(ctx, params)) {
    return tools::TracedServerError(ctx, err);
  }
  if (commerr::Error err = tools::SetCtlSession(ctx, session)) {
    return tools::TracedServerError(ctx, err);
  }
  // Page ignores the params and reads the settings again, so the form shows what is stored rather
  // than what was typed.
  return Page(ctx, session, std::move(params));
}

}  // namespace vorn::ctl_ng::actions::settings
