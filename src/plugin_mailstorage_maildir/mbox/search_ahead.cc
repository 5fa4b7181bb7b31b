#include "plugin_mailstorage_maildir/mbox/search_ahead.h"

#include <algorithm>
#include <system_error>

#include "plugin_mailstorage_maildir/mbox/message_view.h"
#include "plugin_mailstorage_maildir/mbox/search_msg.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// Records a worker claims at a time: few enough that the caller, which
// waits for them in order, is not held up by a long run of one worker.
constexpr size_t kChunk = 16;
constexpr unsigned kMaxWorkers = 4;

}  // namespace

searchAhead::searchAhead(const context::Context& ctx, searchKW& condition,
                         std::shared_ptr<const msgIndex> index,
                         std::vector<msgRec> recs)
    : ctx_(ctx),
      condition_(condition),
      index_(std::move(index)),
      recs_(std::move(recs)),
      outcomes_(recs_.size()) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned n = std::min(kMaxWorkers, cores);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // Out of threads, the workers started so far share the records; with
    // none, Get leaves every record to the caller.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

searchAhead::~searchAhead() {
  stop_ = true;
  for (auto& worker : workers_) worker.join();
}

searchAhead::outcome searchAhead::Get(size_t k) {
  if (workers_.empty()) return outcome::kCaller;
  outcome got = outcomes_[k].load(std::memory_order_acquire);
  if (got != outcome::kPending) return got;
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] {
    got = outcomes_[k].load(std::memory_order_acquire);
    return got != outcome::kPending;
  });
  return got;
}

void searchAhead::work() {
  vorntypes::ImapMsgInfo info;
  std::string& path = info.Params["path"];
  for (;;) {
    size_t from = next_.fetch_add(kChunk);
    if (from >= recs_.size()) return;
    size_t to = std::min(from + kChunk, recs_.size());
    for (size_t k = from; k < to; ++k) {
      // Once stopped, nobody waits for the rest.
      outcome got = stop_ ? outcome::kCaller : matchOne(recs_[k], info, path);
      outcomes_[k].store(got, std::memory_order_release);
    }
    // Taking the lock orders the stores before a waiter's check.
    { std::lock_guard lock(mu_); }
    done_.notify_all();
  }
}

searchAhead::outcome searchAhead::matchOne(const msgRec& rec,
                                           vorntypes::ImapMsgInfo& info,
                                           std::string& path) {
  index_->fill(rec, info, path);
  auto view = openRawRfc822message(info, path);
  if (!view) return outcome::kCaller;
  bool failed = false;
  bool hit = false;
  {
    openedMsg msg(ctx_, info, *view, [&]() {
      auto fresh = openRawRfc822message(info, path);
      if (!fresh) {
        failed = true;
        return std::shared_ptr<vorntypes::ImapMessage>();
      }
      return std::shared_ptr<vorntypes::ImapMessage>(*fresh);
    });
    hit = condition_.Match(msg);
  }
  (void)(*view)->Close();
  if (failed) return outcome::kCaller;
  return hit ? outcome::kHit : outcome::kMiss;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
