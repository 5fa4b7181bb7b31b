// The quota arithmetic, in kilobytes, read afresh at every call; the usage
// in bytes too, for a COPY's decision.
#include "quota/quota.h"

#include "lib/commerr/commerr.h"
#include "mailengine/mbox/mbox.h"
#include "plugins/mailstorage/mailstorage.h"

namespace vorn::mbox {

Result<int64_t> MBox::GetQuota(const Context& ctx) {
  auto quota = quota::GetUserQuota(ctx, email);
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  return quota;
}

Result<int64_t> MBox::getTrashAdditionalQuota(const Context& ctx) {
  auto quota = quota::GetUserTrashQuota(ctx, email);
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  return quota;
}

Result<int64_t> MBox::GetQuotaThreshold(const Context& ctx) {
  auto threshold = mailstorage::GetQuotaThreshold(ctx, email);
  if (!threshold) return commerr::Fail(commerr::Trace(threshold.error()));
  return threshold;
}

Result<int64_t> MBox::MbUsage(const Context& /*ctx*/) {
  auto bytes = usageBytes();
  if (!bytes) return commerr::Fail(bytes.error());
  // Whole kilobytes, rounded down: 66537 bytes give 64. Up to 1023 bytes of mail therefore go
  // uncounted when this figure is held against the quota.
  return *bytes / 1024;
}

// Adds up the inbox, the open batch and the listed folders. One folder that cannot be read fails
// the whole sum, so a caller never decides on a total that is too low.
Result<int64_t> MBox::usageBytes() {
  auto total = Inbox->GetUsage();
  if (!total) return commerr::Fail(commerr::Trace(total.error()));
  // Deliveries of an open batch have no rows in an index yet, so their bytes are added here on top
  // of what the folders report.
  int64_t bytes = *total + batchBytes_;
  auto folders = listFolders();
  if (!folders) return commerr::Fail(folders.error());
  for (const std::string& name : *folders) {
    // Read without opening the folder for use: one that another session
    // removes or renames meanwhile is not made again.
    auto usage = Inbox->FolderUsage(name);
    if (!usage) return commerr::Fail(commerr::Trace(usage.error()));
    bytes += *usage;
  }
  return bytes;
}

Result<bool> MBox::IsQuotaExceeded(const Context& ctx) {
  auto quota = GetQuota(ctx);
  if (!quota) return commerr::Fail(quota.error());
  // A quota of zero or less means no limit, and the folders are then not read at all.
  if (*quota <= 0) return false;
  auto usage = MbUsage(ctx);
  if (!usage) return commerr::Fail(usage.error());
  // The bound is inclusive: 1024 KB used of a 1024 KB quota already counts as exceeded.
  return *usage >= *quota;
}

// Reads the usage once and derives both answers from it, so that the threshold and the refusal
// cannot rest on different totals.
Result<MBox::QuotaStanding> MBox::GetQuotaStanding(const Context& ctx) {
  auto quota = GetQuota(ctx);
  if (!quota) return commerr::Fail(quota.error());
  // Besides standing for no limit, this return keeps a zero quota away from the division below.
  if (*quota <= 0) return QuotaStanding{};
  auto usage = MbUsage(ctx);
  if (!usage) return commerr::Fail(usage.error());
  auto threshold = GetQuotaThreshold(ctx);
  if (!threshold) return commerr::Fail(threshold.error());
  // Multiplied before dividing, since the integer quotient of usage and quota would be 0 below the
  // quota. The result is rounded down: of 1024 KB, 921 give 89 and 922 give 90.
  int64_t percent = *usage * 100 / *quota;
  return QuotaStanding{.thresholdReached = percent >= *threshold,
                       .percent = percent,
                       .exceeded = *usage >= *quota};
}

Result<std::pair<bool, int64_t>> MBox::IsQuotaThresholdReached(
    const Context& ctx) {
  auto standing = GetQuotaStanding(ctx);
  if (!standing) return commerr::Fail(standing.error());
  return std::pair(standing->thresholdReached, standing->percent);
}

}  // namespace vorn::mbox
