// The decisions of a queue pass that depend only on their inputs: the
// worker limit, whether an item is due, what a failed attempt leads to and
// how a delivery outcome is handled.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/vorntypes/records.h"

namespace vorn::queue {

// Workers of a pass when the setting gives none.
inline constexpr int64_t kDefaultWorkers = 4;

// The number of workers for the "QueueConcurrentJobs" value: 0 or less
// means the default.
int64_t workerLimit(int64_t concurrent_jobs);

// Whether `item` may be tried at `now` (Unix seconds). An item never tried
// (count 0, or below after a retry from the console) is due at once; after
// k failed attempts it waits the k-th wait of `strategy` (seconds, counted
// from 1) after its last attempt. A count beyond a strategy shortened while
// the item waited has no wait left: the item is due, and its next failure
// exhausts it.
bool isDue(const vorntypes::QueueItem& item,
           const std::vector<int64_t>& strategy, int64_t now);

// What a failed attempt leads to.
struct RetryPlan {
  int64_t count = 0;           // failed attempts including this one
  bool notifyWaiting = false;  // the sender is told the message still waits
  bool exhausted = false;      // no wait left: the item goes, with a notice
};

// The plan for an item with `retry_count` failed attempts before this one,
// "RetryBeforeNotify" `retry_before_notify` and a strategy of `waits`
// entries. Both notices can fall on the same attempt.
RetryPlan retryPlan(int64_t retry_count, int64_t retry_before_notify,
                    size_t waits);

enum class Outcome {
  kDelivered,  // record the seen ID, remove the item
  kFinal,      // the same, after a debug line
  kDuplicate,  // remove the item with the duplicate line
  kNotDue,     // leave the item alone
  kDeadline,   // the pass ran out of time: leave the item alone
  kTemporary,  // count the failed attempt
};

// The class of the result of processing one item; traced and wrapped
// errors are seen through.
Outcome classify(const commerr::Error& err);

}  // namespace vorn::queue
