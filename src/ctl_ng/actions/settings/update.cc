#include <fmt/format.h>

#include <variant>

#include "cfg/syscfg.h"
#include "ctl_ng/actions/settings/settings.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornsettings/base/form_text.h"
#include "lib/vornsettings/settings.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::settings {
namespace {

namespace base = vornsettings::base;

// What a posted number must be besides an integer.
enum class Range { kAny, kPort, kPositive };

struct IntField {
  const base::Int64* holder;
  Range range;
};
using Field = std::variant<const base::String*, IntField, const base::Bool*,
                           const base::StringList*>;

// The fields in the order in which they are stored.
std::vector<Field> StoreOrder(const vornsettings::Settings& s) {
  using enum Range;
  return {
      &s.Srv.ServerName,
      &s.SMTP.Access.FullAllowedHosts,
      &s.SMTP.Access.AllowEmptySenderForFullAllowedHosts,
      &s.SMTP.ListenIP,
      IntField{&s.SMTP.PlainListenPort, kPort},
      IntField{&s.SMTP.SslListenPort, kPort},
      IntField{&s.SMTP.MaxClients, kPositive},
      IntField{&s.Queue.ConcurrentJobs, kPositive},
      IntField{&s.Queue.JobTtlMinutes, kPositive},
      &s.LMTP.Delivery,
      &s.LMTP.Host,
      IntField{&s.LMTP.Port, kPort},
      &s.IMAP.ListenIP,
      IntField{&s.IMAP.PlainListenPort, kPort},
      IntField{&s.IMAP.SslListenPort, kPort},
      IntField{&s.IMAP.MaxClients, kPositive},
      &s.Web.InboxCn,
      IntField{&s.Srv.MsgSizeLimit, kPositive},
      &s.SpamAV.MilterScan,
      &s.SpamAV.MilterHostPort,
      IntField{&s.SpamAV.MilterNetTimeout, kAny},
      &s.SpamAV.SpamScoreMimeHeader,
      &s.Srv.VarDir,
      &s.TransportEnc.SslCert,
      &s.TransportEnc.SslKey,
      &s.Queue.SendMessages.RemoteTLSMinVer,
      &s.Queue.SendMessages.AllowPlainTransferForDomains,
      &s.Auth.MasterUserSep,
      &s.SMTP.GreyList.SkipDomains,
      IntField{&s.SMTP.GreyList.RecordLifetimeHours, kAny},
      IntField{&s.SMTP.GreyList.WhitelistRecordLifetimeHours, kAny},
      IntField{&s.SMTP.GreyList.CleanExpiredGreyRecordsIntervalSec, kAny},
      IntField{&s.SMTP.DNSBL.ListedAtThreshold, kAny},
      &s.Auth.NeedTLS,
      &s.Auth.Security.Enable,
      IntField{&s.Auth.Security.FailedAuthLookupMinutes, kAny},
      IntField{&s.Auth.Security.BanTimeMinutes, kAny},
      IntField{&s.Auth.Security.MaxFailedAuthAttempts, kAny},
      &s.Auth.Security.FailedAuthWhitelist,
      &s.SMTP.SPF.BlockSpfFailedSenders,
      &s.SMTP.SPF.AllowSPFNoneOrNeutral,
      &s.SMTP.GreyList.Enable,
      &s.SMTP.Access.BlackWhiteLists,
      &s.SMTP.DNSBL.Enable,
      &s.Log.ConnOpenClose,
      &s.Reports.AllowNotifyExternalUsers,
      IntField{&s.Reports.RetryBeforeNotify, kAny},
      &s.Srv.MigrationMode,
  };
}

// A value the services cannot start with: a port outside 1..65535, or a
// limit below 1, which would admit nothing.
commerr::Error CheckNumber(const IntField& field, const std::string& text) {
  const std::string& key = field.holder->Name();
  auto value = base::ParseInt64(text);
  if (!value) return commerr::Trace(value.error());
  if (field.range == Range::kPort && (*value < 1 || *value > 65535)) {
    return commerr::Trace(commerr::New(
        fmt::format("{}: port {} is outside 1..65535", key, *value)));
  }
  if (field.range == Range::kPositive && *value < 1) {
    return commerr::Trace(
        commerr::New(fmt::format("{}: {} is below 1", key, *value)));
  }
  return {};
}

}  // namespace

commerr::Error setParams(const Context& ctx, const Params& params) {
  std::vector<Field> fields = StoreOrder(vornsettings::FromContext(ctx));
  for (const Field& field : fields) {
    const auto* number = std::get_if<IntField>(&field);
    if (!number) continue;
    if (commerr::Error err = CheckNumber(
            *number, tools::Posted(params, number->holder->Name()))) {
      return err;
    }
  }
  commerr::Error err = noerrors::PanicToError([&] {
    for (const Field& field : fields) {
      std::visit(
          [&](const auto& f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, IntField>) {
              f.holder->SetFromWeb(ctx,
                                   tools::Posted(params, f.holder->Name()));
            } else {
              f->SetFromWeb(ctx, tools::Posted(params, f->Name()));
            }
          },
          field);
    }
    cfg::SaveCfg();
  });
  if (err) return commerr::Trace(err);
  if (commerr::Error err = util::Restart(ctx)) return commerr::Trace(err);
  return {};
}

tk::Result Update(const Context& ctx, structs::Session* session,
                  Params params) {
  if (commerr::Error err = setParams(ctx, params)) {
    return tools::TracedServerError(ctx, err);
  }
  if (commerr::Error err = tools::SetCtlSession(ctx, session)) {
    return tools::TracedServerError(ctx, err);
  }
  return Page(ctx, session, std::move(params));
}

}  // namespace vorn::ctl_ng::actions::settings
