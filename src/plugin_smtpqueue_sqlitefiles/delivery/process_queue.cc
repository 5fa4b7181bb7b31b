#include "plugin_smtpqueue_sqlitefiles/delivery/process_queue.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

namespace vorn::queuelite::delivery {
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

// Everything a pass reads once and its workers share.
struct Pass {
  const Context& ctx;
  vorntypes::SmtpQueuePlugin& queue;
  const RemoteSend& send_remote;
  std::vector<int64_t> strategy;
  std::mutex mu;                 // guards msgIds
  std::set<std::string> msgIds;  // reception line written this pass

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

  void Work(const QueueItem& item, OpenMailbox& boxes) {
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
    const Processed done = processMsg(ctx, queue, item, send_remote, boxes);
    switch (queue::classify(done.outcome)) {
      case queue::Outcome::kDelivered:
        Done(item, done.seenId);
        break;
      case queue::Outcome::kFinal:
        FailedLine(ctx, item, done.outcome);
        // Only a rule's decision is remembered: a message refused for a
        // full mailbox or by a remote server may come again and arrive.
        Done(item, commerr::Is(done.outcome, vornerrors::ErrQueueRejectedByRule)
                       ? done.seenId
                       : std::string());
        break;
      case queue::Outcome::kDuplicate:
        if (Error err = queue.DeleteQueueItem(ctx, item.QId)) {
          journal::Debug(ctx, commerr::Trace(err));
        } else {
          Line(item, fmt::format("** => {} Discard message duplicate (possibly "
                                 "redirect loop).",
                                 item.RcptEmail));
        }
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
};

// The positions of the items of each recipient (without regard to letter
// case), the recipients in the order of their first items.
std::vector<std::vector<size_t>> byRecipient(
    const std::vector<QueueItem>& items) {
  std::vector<std::vector<size_t>> runs;
  std::unordered_map<std::string, size_t> runOf;
  for (size_t i = 0; i < items.size(); ++i) {
    auto [it, added] =
        runOf.try_emplace(uc::ToLower(items[i].RcptEmail), runs.size());
    if (added) runs.emplace_back();
    runs[it->second].push_back(i);
  }
  return runs;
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
  // A worker takes all the items of one recipient, in list order, and
  // delivers them into his mailbox opened once; the recipients go in the
  // order of their first items. An item that is not due takes no worker's
  // time beyond the test.
  const std::vector<std::vector<size_t>> runs = byRecipient(*items);
  std::atomic<size_t> next = 0;
  auto worker = [&] {
    OpenMailbox boxes(ctx);
    for (;;) {
      if (ctx.Done()) return;
      const size_t r = next++;
      if (r >= runs.size()) return;
      for (size_t i : runs[r]) {
        const QueueItem& item = (*items)[i];
        if (!queue::isDue(item, pass.strategy, Now())) continue;
        pass.Work(item, boxes);
      }
      boxes.Close();
    }
  };
  const size_t workers = std::min<size_t>(
      static_cast<size_t>(queue::workerLimit(*jobs)), runs.size());
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < workers; ++i) threads.emplace_back(worker);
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

}  // namespace vorn::queuelite::delivery
