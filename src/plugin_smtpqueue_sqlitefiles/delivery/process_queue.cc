#include "plugin_smtpqueue_sqlitefiles/delivery/process_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "mailengine/queue/schedule.h"
#include "notify/notify.h"
#include "plugin_smtpqueue_sqlitefiles/remote/send_msg.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {
namespace {

using commerr::Error;
using context::Context;
using vorntypes::QueueItem;

std::mutex queueMutex;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Line(const QueueItem& item, const std::string& text) {
  logutils::QueueMessageInfo(item.MessageId, text);
}

void FailedLine(const Context& ctx, const QueueItem& item, const Error& err) {
  journal::Debug(ctx,
                 fmt::format("failed to process message. sender: {}, rcpt: {}, "
                             "error: {}",
                             item.SenderEmail, item.RcptEmail, err.Text()));
}

notify::notification NoticeAbout(const QueueItem& item) {
  return {
      .id = item.MessageId, .sender = item.SenderEmail, .rcpt = item.RcptEmail};
}

// The (seen ID, recipient) pairs that the batches of a pass have
// delivered and the queue has not yet recorded, each with its batch.
class Claims {
 public:
  // None when the pair is new to the pass: it is then the batch's.
  // ErrQueueDuplicate when the batch itself delivered it, and
  // ErrQueueRetryTimeNotReached when another batch holds it: the item
  // waits for the next pass, which finds the pair recorded or free.
  Error Take(const std::string& key, uint64_t batch) {
    std::lock_guard lock(mu_);
    auto [it, added] = owners_.try_emplace(key, batch);
    if (added) return {};
    return it->second == batch ? vornerrors::ErrQueueDuplicate
                               : vornerrors::ErrQueueRetryTimeNotReached;
  }
  void Drop(const std::string& key, uint64_t batch) {
    std::lock_guard lock(mu_);
    if (auto it = owners_.find(key); it != owners_.end() && it->second == batch)
      owners_.erase(it);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, uint64_t> owners_;
};

std::string ClaimKey(const std::string& seen_id, const std::string& rcpt) {
  return seen_id + '\0' + uc::ToLower(rcpt);
}

// The items a worker delivers together: runs of one recipient's items,
// each run's mailbox flushed and indexed once at the run's end, and the
// queue drops what went of the whole batch in one commit.
struct Batch {
  uint64_t id = 0;
  struct Gone {
    const QueueItem* item;
    std::string seenId;  // recorded in the seen map
    queue::Outcome outcome;
  };
  std::vector<Gone> gone;
  std::vector<std::string> claimed;
};

// Everything a pass reads once and its workers share.
struct Pass {
  const Context& ctx;
  vorntypes::SmtpQueuePlugin& queue;
  const RemoteSend& send_remote;
  std::vector<int64_t> strategy;
  std::mutex mu;                 // guards msgIds
  std::set<std::string> msgIds;  // reception line written this pass
  Claims claims;

  // Removes the item after a delivery or a rule's rejection, recording
  // the seen ID first. A failed record is only a warning: delivering the
  // message again would be worse.
  void Done(const QueueItem& item, const std::string& seen_id) {
    if (!seen_id.empty()) {
      if (Error err = queue.MarkAsSeen(ctx, seen_id, item.RcptEmail)) {
        logutils::QueueMessageWarn(
            item.MessageId,
            fmt::format("failed to record the delivery of {} to {}: {}",
                        seen_id, item.RcptEmail, err.Text()));
      }
    }
    if (Error err = queue.DeleteQueueItem(ctx, item.QId)) {
      journal::Debug(ctx, commerr::Trace(err));
    }
  }

  void DuplicateLine(const QueueItem& item) {
    Line(item, fmt::format("** => {} Discard message duplicate (possibly "
                           "redirect loop).",
                           item.RcptEmail));
  }

  void Retry(const QueueItem& item, const Error& outcome) {
    auto before_notify =
        vornsettings::FromContext(ctx).Reports.RetryBeforeNotify.Get(ctx);
    if (!before_notify) {
      journal::Debug(ctx, commerr::Trace(before_notify.error()));
      return;
    }
    const queue::RetryPlan plan =
        queue::retryPlan(item.RetryCount, *before_notify, strategy.size());
    if (plan.notifyWaiting) {
      if (Error err =
              NoticeAbout(item).DeliveryRetryThreshold(ctx, outcome.Text())) {
        journal::Debug(ctx, commerr::Trace(err));
      }
    }
    if (plan.exhausted) {
      if (Error err =
              NoticeAbout(item).DeliveryRetryExceeded(ctx, outcome.Text())) {
        journal::Debug(ctx, commerr::Trace(err));
      }
      if (Error err = queue.DeleteQueueItem(ctx, item.QId)) {
        journal::Debug(ctx, commerr::Trace(err));
      } else {
        Line(item, fmt::format(
                       "** => {} Discard message due to retry limit exceeded.",
                       item.RcptEmail));
      }
    } else if (Error err =
                   queue.UpdateQueueRetry(ctx, item.QId, plan.count, Now())) {
      journal::Debug(ctx, commerr::Trace(err));
    }
  }

  // Delivers one item of the batch. What goes from the queue waits for
  // the batch's end; a failed attempt is counted at once.
  void Work(const QueueItem& item, OpenMailbox& boxes, Batch& batch) {
    if (ctx.Done()) return;
    if (item.RetryCount == 0) {
      std::lock_guard lock(mu);
      if (msgIds.insert(item.MessageId).second) {
        Line(item,
             fmt::format("<= {} from [{}] HELO={} ESMTP{}", item.SenderEmail,
                         item.Ip, item.Helo, item.Tls ? " with TLS" : ""));
      }
    }
    if (item.RetryCount != 0) {
      Line(item,
           fmt::format("== Retry {} => {}", item.SenderEmail, item.RcptEmail));
    }
    std::string claimed;
    const Processed done = processMsg(ctx, queue, item, send_remote, boxes,
                                      [&](const std::string& seen_id) -> Error {
                                        std::string key =
                                            ClaimKey(seen_id, item.RcptEmail);
                                        Error err = claims.Take(key, batch.id);
                                        if (!err) claimed = std::move(key);
                                        return err;
                                      });
    const queue::Outcome outcome = queue::classify(done.outcome);
    // Only a delivery and a rule's decision are remembered: a message
    // refused for a full mailbox or by a remote server may come again and
    // arrive.
    const bool remembered =
        outcome == queue::Outcome::kDelivered ||
        commerr::Is(done.outcome, vornerrors::ErrQueueRejectedByRule);
    if (!claimed.empty()) {
      if (remembered) {
        batch.claimed.push_back(std::move(claimed));
      } else {
        claims.Drop(claimed, batch.id);
      }
    }
    switch (outcome) {
      case queue::Outcome::kDelivered:
        batch.gone.push_back({&item, done.seenId, outcome});
        break;
      case queue::Outcome::kFinal:
        FailedLine(ctx, item, done.outcome);
        batch.gone.push_back(
            {&item, remembered ? done.seenId : std::string(), outcome});
        break;
      case queue::Outcome::kDuplicate:
        batch.gone.push_back({&item, std::string(), outcome});
        break;
      case queue::Outcome::kNotDue:
        break;
      case queue::Outcome::kDeadline:
        journal::Debug(
            ctx,
            commerr::Trace(commerr::New("queue processing deadline reached")));
        break;
      case queue::Outcome::kTemporary:
        Retry(item, done.outcome);
        if (commerr::IsTracedError(done.outcome)) {
          FailedLine(ctx, item, done.outcome);
        }
        break;
    }
  }

  // Ends a run of the batch, whose items went into `batch.gone` from
  // `from` on: the mailbox's files are flushed and indexed first, so that
  // an item leaves the queue only once its message is stored for good. A
  // failed flush makes the run's deliveries failed attempts; the copies
  // already stored are kept by the next attempt.
  void EndRun(OpenMailbox& boxes, Batch& batch, size_t from) {
    const Error unflushed = boxes.Finish();
    if (!unflushed) return;
    auto failed = [&](const Batch::Gone& gone) {
      if (gone.outcome != queue::Outcome::kDelivered) return false;
      Retry(*gone.item, unflushed);
      return true;
    };
    batch.gone.erase(
        std::remove_if(batch.gone.begin() + from, batch.gone.end(), failed),
        batch.gone.end());
  }

  // Ends the batch: one queue commit records the seen pairs and drops
  // what went.
  void End(Batch& batch) {
    std::vector<vorntypes::DoneQueueItem> drop;
    for (const Batch::Gone& gone : batch.gone) {
      drop.push_back({gone.item->QId, gone.seenId, gone.item->RcptEmail});
    }
    if (Error err = queue.DropQueueItems(ctx, drop)) {
      // One by one, as a lone item went before batches: the items go even
      // when their seen IDs cannot be recorded.
      journal::Debug(ctx, commerr::Trace(err));
      for (const Batch::Gone& gone : batch.gone) Done(*gone.item, gone.seenId);
    }
    for (const Batch::Gone& gone : batch.gone) {
      if (gone.outcome == queue::Outcome::kDuplicate) DuplicateLine(*gone.item);
    }
    for (const std::string& key : batch.claimed) claims.Drop(key, batch.id);
  }
};

// The runs of a pass: the positions of the items of each recipient
// (without regard to letter case), in list order, cut into runs of at most
// kRunItems so that several workers can serve a busy mailbox; the
// recipients go in the order of their first items.
constexpr size_t kRunItems = 32;

std::vector<std::vector<size_t>> runs(const std::vector<QueueItem>& items) {
  std::vector<std::vector<size_t>> all;
  std::unordered_map<std::string, size_t> runOf;
  for (size_t i = 0; i < items.size(); ++i) {
    auto [it, added] =
        runOf.try_emplace(uc::ToLower(items[i].RcptEmail), all.size());
    if (added) all.emplace_back();
    all[it->second].push_back(i);
  }
  std::vector<std::vector<size_t>> cut;
  for (const std::vector<size_t>& run : all) {
    for (size_t from = 0; from < run.size(); from += kRunItems) {
      const size_t to = std::min(run.size(), from + kRunItems);
      cut.emplace_back(run.begin() + from, run.begin() + to);
    }
  }
  return cut;
}

// The batches of a pass: consecutive runs joined while the batch keeps
// within kRunItems items and within a quarter of a worker's share, so that
// mail spread over many mailboxes shares its queue commits and every
// worker still finds work until near the end.
std::vector<std::vector<std::vector<size_t>>> batches(
    std::vector<std::vector<size_t>> cut, size_t items, size_t workers) {
  const size_t share = (items + workers * 4 - 1) / (workers * 4);
  const size_t most = std::clamp<size_t>(share, 1, kRunItems);
  std::vector<std::vector<std::vector<size_t>>> joined;
  size_t held = most;
  for (std::vector<size_t>& run : cut) {
    if (held + run.size() > most) {
      joined.emplace_back();
      held = 0;
    }
    held += run.size();
    joined.back().push_back(std::move(run));
  }
  return joined;
}

Error RunPass(const Context& ctx, vorntypes::SmtpQueuePlugin& queue,
              const RemoteSend& send_remote) {
  auto items = queue.GetQueueItems(ctx);
  if (!items) return commerr::Trace(items.error());
  if (items->empty()) return {};
  const auto& settings = vornsettings::FromContext(ctx).Queue;
  auto strategy = settings.RetryStrategy.Get(ctx);
  if (!strategy) return commerr::Trace(strategy.error());
  auto jobs = settings.ConcurrentJobs.Get(ctx);
  if (!jobs) return commerr::Trace(jobs.error());

  Pass pass{.ctx = ctx,
            .queue = queue,
            .send_remote = send_remote,
            .strategy = std::move(*strategy)};
  // A worker takes a batch and delivers its runs, each in list order into
  // its recipient's mailbox opened once. An item that is not due takes no
  // worker's time beyond the test.
  const size_t workers = static_cast<size_t>(queue::workerLimit(*jobs));
  const auto cut = batches(runs(*items), items->size(), workers);
  std::atomic<size_t> next = 0;
  auto worker = [&] {
    OpenMailbox boxes(ctx);
    for (;;) {
      if (ctx.Done()) return;
      const size_t b = next++;
      if (b >= cut.size()) return;
      Batch batch{.id = b};
      for (const std::vector<size_t>& run : cut[b]) {
        const size_t from = batch.gone.size();
        for (size_t i : run) {
          const QueueItem& item = (*items)[i];
          if (!queue::isDue(item, pass.strategy, Now())) continue;
          pass.Work(item, boxes, batch);
        }
        pass.EndRun(boxes, batch, from);
      }
      pass.End(batch);
    }
  };
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < std::min(workers, cut.size()); ++i) {
    // Out of threads, the workers started so far take every batch.
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  return {};
}

}  // namespace

Error ProcessQueue(const Context& ctx, const RemoteSend& send_remote) {
  std::unique_lock running(queueMutex, std::try_to_lock);
  if (!running) return {};
  const auto& values = vorntypes::CtxValues(ctx);
  auto settings_db = values.Settings;
  auto queue = values.Queue();
  if (!settings_db || !queue) return {};
  if (!settings_db->TryLock(ctx, 1)) return {};
  Error err = RunPass(ctx, *queue, send_remote);
  settings_db->Unlock(ctx, 1);
  return err;
}

Error ProcessQueue(const Context& ctx) {
  static const dns::Resolver resolver;
  return ProcessQueue(ctx, [](const Context& c, vorntypes::DeliveryItem& item) {
    return remote::SmtpSendMsg(c, item, resolver);
  });
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
