// Matching the messages of a SEARCH whose criteria read message files
// ahead of the caller, on a few worker threads of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/context/context.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// A worker opens a file only by its listed path and shares nothing with
// the folder, whose listing and index it must not touch. A message it
// cannot finish (its file moved or gone, a read failed) is left to the
// caller, which matches it as a lone search would.
class searchAhead {
 public:
  enum class outcome : uint8_t { kPending, kHit, kMiss, kCaller };

  // Fewer records than this are matched by the caller alone.
  static constexpr size_t kMinRecords = 64;

  // Starts min(4, cores) workers over `recs` of `index`; `condition` must
  // outlive this object and only be read while it runs.
  searchAhead(const context::Context& ctx, searchKW& condition,
              std::shared_ptr<const msgIndex> index, std::vector<msgRec> recs);
  ~searchAhead();
  searchAhead(const searchAhead&) = delete;
  searchAhead& operator=(const searchAhead&) = delete;

  // The outcome of the k-th record, waiting for its worker.
  outcome Get(size_t k);

 private:
  void work();
  // `info` and `path` (its "path") are the worker's, reused.
  outcome matchOne(const msgRec& rec, vorntypes::ImapMsgInfo& info,
                   std::string& path);

  context::Context ctx_;
  searchKW& condition_;
  std::shared_ptr<const msgIndex> index_;
  std::vector<msgRec> recs_;
  std::vector<std::atomic<outcome>> outcomes_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
