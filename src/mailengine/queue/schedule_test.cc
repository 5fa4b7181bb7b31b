/*
 * Pins down the scheduling decisions of the queue: the worker limit, whether an item is due, what
 * a failed attempt does to its retry count, and which outcome a delivery error leads to. Each test
 * walks a table of cases and passes every input in, including the current time, so no clock or
 * open queue is involved. The failure messages carry the case's name or setting, which tells the
 * rows of one loop apart.
 */
#include "mailengine/queue/schedule.h"

#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::queue {
namespace {

// Waits in seconds, where retry count n uses entry n - 1: count 3 waits 1800 and count 9, the
// last, waits 172800.
const std::vector<int64_t> kDefaultStrategy = {300,   600,   1800,  3600,  7200,
                                               18000, 36000, 86400, 172800};

TEST(QueueScheduleTest, WorkerLimitDefaultsForZeroOrLess) {
  struct Case {
    int64_t setting, want;
  } cases[] = {{0, 4}, {-3, 4}, {1, 1}, {8, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(workerLimit(c.setting), c.want) << c.setting;
  }
}

// A count of 0 or -1 has no wait and is due at once. The limit is inclusive: at count 3, 1799
// seconds are too few and 1800 are enough. A count with no entry in the strategy, such as 5 with
// two waits, is due immediately instead of being stuck or reading past the end.
TEST(QueueScheduleTest, DueAfterTheWaitOfItsCount) {
  constexpr int64_t kNow = 1'000'000;
  struct Case {
    const char* name;
    int64_t count;
    int64_t since_last;  // seconds since the last attempt
    std::vector<int64_t> strategy;
    bool want;
  } cases[] = {
      {"new", 0, 0, kDefaultStrategy, true},
      {"retried new", -1, 0, kDefaultStrategy, true},
      {"third wait not over", 3, 1799, kDefaultStrategy, false},
      {"third wait over", 3, 1800, kDefaultStrategy, true},
      {"first wait", 1, 299, kDefaultStrategy, false},
      {"last wait", 9, 172800, kDefaultStrategy, true},
      {"beyond a shortened strategy", 5, 0, {60, 60}, true},
      {"empty strategy", 1, 0, {}, true},
  };
  for (const auto& c : cases) {
    // The last attempt is placed relative to the fixed time, so since_last is exactly the age that
    // isDue sees.
    vorntypes::QueueItem item{.RetryCount = c.count,
                              .LastTryTimestamp = kNow - c.since_last};
    EXPECT_EQ(isDue(item, c.strategy, kNow), c.want) << c.name;
  }
}

// The new count is the old one plus 1, so -1 becomes 0. The notice falls only where the old count
// equals before_notify: 2 with 2 notifies, 5 with 2 does not. Exhaustion means the new count
// exceeds the number of waits: 10 against 9, or 1 against 0. Both flags can be set together.
TEST(QueueScheduleTest, RetryPlanCountsNotifiesAndExhausts) {
  struct Case {
    const char* name;
    int64_t count, before_notify;
    size_t waits;
    RetryPlan want;
  } cases[] = {
      {"first failure", 0, 2, 9, {1, false, false}},
      {"third failure notifies", 2, 2, 9, {3, true, false}},
      {"tenth failure exhausts", 9, 2, 9, {10, false, true}},
      {"retried new item starts over", -1, 2, 9, {0, false, false}},
      {"empty strategy", 0, 2, 0, {1, false, true}},
      {"empty strategy, notify at once", 0, 0, 0, {1, true, true}},
      {"notice on the last failure", 9, 9, 9, {10, true, true}},
      {"notice never reached", 9, 10, 9, {10, false, true}},
      {"count beyond a shortened strategy", 5, 2, 2, {6, false, true}},
  };
  for (const auto& c : cases) {
    RetryPlan got = retryPlan(c.count, c.before_notify, c.waits);
    EXPECT_EQ(got.count, c.want.count) << c.name;
    EXPECT_EQ(got.notifyWaiting, c.want.notifyWaiting) << c.name;
    EXPECT_EQ(got.exhausted, c.want.exhausted) << c.name;
  }
}

// Errors gain context on their way up, so classify must find the original one beneath Trace and
// Wrap. An unrecognised error such as "disk full" counts as temporary, and so does a cancellation,
// while an exceeded deadline has its own outcome.
TEST(QueueScheduleTest, ClassifySeesThroughTracesAndWrapping) {
  using commerr::Trace;
  using commerr::Wrap;
  namespace ve = vornerrors;
  struct Case {
    const char* name;
    commerr::Error err;
    Outcome want;
  } cases[] = {
      {"none", {}, Outcome::kDelivered},
      {"rule", ve::ErrQueueRejectedByRule, Outcome::kFinal},
      {"permanent", Trace(ve::ErrQueueSendmailPermanentError), Outcome::kFinal},
      {"local permanent", Wrap("550 no", ve::ErrQueueLocalPermanentError),
       Outcome::kFinal},
      {"quota", Wrap("deliver", ve::ErrQueueQuotaExceeded), Outcome::kFinal},
      {"duplicate", Trace(ve::ErrQueueDuplicate), Outcome::kDuplicate},
      {"not due", ve::ErrQueueRetryTimeNotReached, Outcome::kNotDue},
      {"deadline", Trace(Wrap("dial", context::ErrDeadlineExceeded)),
       Outcome::kDeadline},
      {"canceled", context::ErrCanceled, Outcome::kTemporary},
      {"delivery", ve::ErrQueueDeliveryFailed, Outcome::kTemporary},
      {"send", Trace(ve::ErrQueueSendmailFailed), Outcome::kTemporary},
      {"other", commerr::New("disk full"), Outcome::kTemporary},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.err), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorn::queue
