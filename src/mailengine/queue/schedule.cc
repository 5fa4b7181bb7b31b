/*
 * Turns an item's retry count, its last attempt and the result of a delivery into decisions. isDue
 * and retryPlan read the count alike: after k failures the wait is entry k - 1 of the strategy,
 * and a count above the number of waits has none.
 */
#include "mailengine/queue/schedule.h"

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::queue {

int64_t workerLimit(int64_t concurrent_jobs) {
  return concurrent_jobs > 0 ? concurrent_jobs : kDefaultWorkers;
}

bool isDue(const vorntypes::QueueItem& item,
           const std::vector<int64_t>& strategy, int64_t now) {
  // These two checks keep the index below in range. With waits of 60 and 300, a count of 2 waits
  // 300 seconds.
  if (item.RetryCount <= 0) return true;
  if (static_cast<uint64_t>(item.RetryCount) > strategy.size()) return true;
  return now - item.LastTryTimestamp >= strategy[item.RetryCount - 1];
}

RetryPlan retryPlan(int64_t retry_count, int64_t retry_before_notify,
                    size_t waits) {
  RetryPlan plan;
  plan.count = retry_count + 1;
  // Equality makes the notice fall on one attempt only: with a setting of 3, the fourth failure.
  plan.notifyWaiting = plan.count == retry_before_notify + 1;
  plan.exhausted = plan.count > static_cast<int64_t>(waits);
  return plan;
}

Outcome classify(const commerr::Error& err) {
  using commerr::Is;
  if (!err) return Outcome::kDelivered;
  if (Is(err, vornerrors::ErrQueueRejectedByRule) ||
      Is(err, vornerrors::ErrQueueSendmailPermanentError) ||
      Is(err, vornerrors::ErrQueueLocalPermanentError) ||
      Is(err, vornerrors::ErrQueueQuotaExceeded)) {
    return Outcome::kFinal;
  }
  if (Is(err, vornerrors::ErrQueueDuplicate)) return Outcome::kDuplicate;
  if (Is(err, vornerrors::ErrQueueRetryTimeNotReached)) {
    return Outcome::kNotDue;
  }
  if (Is(err, context::ErrDeadlineExceeded)) return Outcome::kDeadline;
  // An error of no known class counts as a failed attempt, so the item can be tried again.
  return Outcome::kTemporary;
}

}  // namespace vorn::queue
