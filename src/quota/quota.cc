#include "quota/quota.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/saturating.h"
#include "plugins/mailstorage/domain_storage.h"
#include "plugins/userdb/users.h"

namespace vorn::quota {
namespace {

// Quotas are stored in MB and used in KB; a huge stored number stops at the
// largest quota instead of wrapping.
constexpr int64_t kKBPerMB = 1024;

}  // namespace

commerr::Result<int64_t> GetUserQuota(const context::Context& ctx,
                                      const std::string& user) {
  auto own = userdb::UserQuotaMB(ctx, user);
  if (!own) return commerr::Fail(commerr::Trace(own.error()));
  if (*own >= 0) return helpers::SatMul(*own, kKBPerMB);
  auto fallback = mailstorage::GetDefaultQuota(ctx, user);
  if (!fallback) return commerr::Fail(commerr::Trace(fallback.error()));
  return helpers::SatMul(*fallback, kKBPerMB);
}

commerr::Result<int64_t> GetUserTrashQuota(const context::Context& ctx,
                                           const std::string& user) {
  auto quota = GetUserQuota(ctx, user);
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  auto trash = mailstorage::GetTrashAdditionalQuota(ctx, user);
  if (!trash) return commerr::Fail(commerr::Trace(trash.error()));
  return helpers::SatAdd(*quota, helpers::SatMul(*trash, kKBPerMB));
}

}  // namespace vorn::quota
