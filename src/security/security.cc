#include "security/security.h"

#include <fmt/core.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "lib/commerr/commerr.h"
#include "lib/helpers/saturating.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/base/holders.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"
#include "security/keys.h"
#include "util/access_lists.h"

namespace vorn::security {
namespace {

using commerr::Error;
using commerr::Result;
using context::Context;
using Strings = std::vector<std::string>;

// Serialises every change of counts and bans in the process: without it two
// simultaneous failures of one address could both read the same count and
// store it raised once.
std::mutex updateMu;

const vornsettings::auth::Security& Settings(const Context& ctx) {
  return vornsettings::FromContext(ctx).Auth.Security;
}

// Whether counting and bans apply to `ip`: the switch is on and the
// address is not whitelisted. Both are read before either is used.
Result<bool> Applies(const Context& ctx, const std::string& ip) {
  const auto& sec = Settings(ctx);
  auto on = sec.Enable.Get(ctx);
  if (!on) return commerr::Fail(commerr::Trace(on.error()));
  auto white = util::IPinCIDRlist(ctx, sec.FailedAuthWhitelist.Name(), ip);
  if (!white) return commerr::Fail(commerr::Trace(white.error()));
  return *on && !*white;
}

// Unix seconds `minutes` before `now`; a huge number of minutes reaches back
// to the earliest time instead of overflowing.
int64_t Before(int64_t now, int64_t minutes) {
  return helpers::SatSub(now, helpers::SatMul(minutes, 60));
}

// The Must steps below raise the first failed settings access; callers run
// them inside PanicToError while holding updateMu.

void MustDeleteCount(const Context& ctx, const std::string& ip) {
  vornfuncs::StringListMustExclude(ctx, kFailedAuthKey, ip);
  vornfuncs::MustDel(ctx, FirstFailureKey(ip));
  vornfuncs::MustDel(ctx, FailureCountKey(ip));
}

void MustUnban(const Context& ctx, const std::string& ip) {
  vornfuncs::StringListMustExclude(ctx, kBannedKey, ip);
  vornfuncs::MustDel(ctx, BanTimeKey(ip));
}

// Drops the counts whose first failure is older than `limit`.
void MustPurgeCounts(const Context& ctx, int64_t limit) {
  for (const std::string& ip :
       vornfuncs::MustGetStringList(ctx, kFailedAuthKey)) {
    if (vornfuncs::MustGetInt(ctx, FirstFailureKey(ip)) < limit) {
      MustDeleteCount(ctx, ip);
    }
  }
}

// Lifts the bans set or renewed before `limit`; answers the addresses that
// stay banned, in list order.
Strings MustLiftExpired(const Context& ctx, int64_t limit) {
  Strings kept;
  for (const std::string& ip : vornfuncs::MustGetStringList(ctx, kBannedKey)) {
    if (vornfuncs::MustGetInt(ctx, BanTimeKey(ip)) < limit) {
      MustUnban(ctx, ip);
    } else {
      kept.push_back(ip);
    }
  }
  return kept;
}

// Bans `ip` from `now` on, or renews its ban.
void MustBan(const Context& ctx, const std::string& ip, int64_t now) {
  MustDeleteCount(ctx, ip);
  if (!vornfuncs::StrListContains(ctx, kBannedKey, ip)) {
    vornfuncs::StringListMustAppend(ctx, kBannedKey, ip);
  }
  vornfuncs::MustSetInt(ctx, BanTimeKey(ip), now);
  logutils::SecurityWarn(fmt::format("Client IP {} banned.", ip));
}

// Counts one failure of `ip` at `now`; answers whether it banned.
bool MustCount(const Context& ctx, const std::string& ip, int64_t now) {
  const auto& sec = Settings(ctx);
  MustPurgeCounts(ctx, Before(now, sec.FailedAuthLookupMinutes.MustGet(ctx)));
  if (!vornfuncs::StrListContains(ctx, kFailedAuthKey, ip)) {
    vornfuncs::StringListMustAppend(ctx, kFailedAuthKey, ip);
    vornfuncs::MustSetInt(ctx, FirstFailureKey(ip), now);
    vornfuncs::MustSetInt(ctx, FailureCountKey(ip), 1);
    return false;
  }
  int64_t count = vornfuncs::MustGetInt(ctx, FailureCountKey(ip));
  if (count + 1 >= sec.MaxFailedAuthAttempts.MustGet(ctx)) {
    MustBan(ctx, ip, now);
    return true;
  }
  // A count that is not positive was never started here; it stays.
  if (count > 0) vornfuncs::MustSetInt(ctx, FailureCountKey(ip), count + 1);
  return false;
}

// The addresses that stay banned after lifting the expired bans.
Result<Strings> LiftExpired(const Context& ctx) {
  int64_t now = std::time(nullptr);
  Strings kept;
  std::lock_guard lock(updateMu);
  Error err = noerrors::PanicToError([&] {
    kept = MustLiftExpired(
        ctx, Before(now, Settings(ctx).BanTimeMinutes.MustGet(ctx)));
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return kept;
}

}  // namespace

Result<bool> AuthFailed(const Context& ctx, const std::string& ip) {
  auto applies = Applies(ctx, ip);
  if (!applies) return commerr::Fail(commerr::Trace(applies.error()));
  if (!*applies) return false;
  int64_t now = std::time(nullptr);
  bool banned = false;
  std::lock_guard lock(updateMu);
  Error err = noerrors::PanicToError([&] { banned = MustCount(ctx, ip, now); });
  if (err) return commerr::Fail(commerr::Trace(err));
  return banned;
}

Result<bool> IsBanned(const Context& ctx, const std::string& ip) {
  auto applies = Applies(ctx, ip);
  if (!applies) return commerr::Fail(commerr::Trace(applies.error()));
  if (!*applies) return false;
  // One keyed read of the address's own ban time, whatever the number of
  // bans: the list itself is swept by LiftExpiredBans.
  auto minutes = Settings(ctx).BanTimeMinutes.Get(ctx);
  if (!minutes) return commerr::Fail(commerr::Trace(minutes.error()));
  auto since = vornsettings::base::Int64(BanTimeKey(ip)).Get(ctx);
  if (!since) return commerr::Fail(commerr::Trace(since.error()));
  // An address never banned has no ban time.
  if (*since == 0) return false;
  int64_t now = std::time(nullptr);
  if (*since >= Before(now, *minutes)) return true;
  std::lock_guard lock(updateMu);
  Error err = noerrors::PanicToError([&] {
    // Renewed since the read above: the ban holds.
    if (vornfuncs::MustGetInt(ctx, BanTimeKey(ip)) >= Before(now, *minutes)) {
      return;
    }
    MustUnban(ctx, ip);
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return false;
}

Result<Strings> GetBannedIPs(const Context& ctx) {
  auto banned = LiftExpired(ctx);
  if (!banned) return commerr::Fail(commerr::Trace(banned.error()));
  return banned;
}

Error UnBanIP(const Context& ctx, const std::string& ip) {
  std::lock_guard lock(updateMu);
  if (Error err = noerrors::PanicToError([&] { MustUnban(ctx, ip); })) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::security
