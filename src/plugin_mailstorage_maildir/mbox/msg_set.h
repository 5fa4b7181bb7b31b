// IMAP message sets ("1:*", "2,4:7") in sequence numbers or UIDs, and the
// iterator over the records they select.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/records.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Whether `text` is a message set: not empty, only digits (of any script),
// ":", "," and "*".
bool isMsgSet(std::string_view text);

// The numbers of one message set, parsed against the highest number M.
struct setConditionGenerator {
  std::vector<uint64_t> nums;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;

  // Parses `set` with "*" standing for `max`; unparsable items are skipped
  // with a debug line, numbers above `max` dropped and range ends lowered
  // to it. With `max` 0 nothing is selected.
  void parse(const context::Context& ctx, std::string_view set, uint64_t max);
};

// The records a message set selects, in ascending UID order; messages
// whose file is missing from cur/ are left out.
class infoIter {
 public:
  infoIter() = default;
  infoIter(const infoIter&) = delete;
  infoIter& operator=(const infoIter&) = delete;

  bool Next();
  // The current record, made when first asked; valid until the next call
  // of Next.
  const vorntypes::ImapMsgInfo& Val() const;
  // The current record into `info`, reusing its storage.
  void Fill(vorntypes::ImapMsgInfo& info) const;
  const msgRec& Rec() const { return index_->recs[at_]; }
  const std::shared_ptr<const msgIndex>& Index() const { return index_; }
  // Every record the set selects, in the order Next walks them.
  std::vector<msgRec> Records() const;
  // The UIDs of the current record and up to `n` - 1 after it.
  std::vector<uint64_t> UidsAhead(size_t n) const;
  void Close();

 private:
  friend commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
      const context::Context& ctx, std::string_view set, folder& mbox,
      bool uid);

  std::shared_ptr<const msgIndex> index_;
  // Half-open ranges of `index_->recs`, ascending and disjoint.
  std::vector<std::pair<size_t, size_t>> spans_;
  size_t span_ = 0;
  size_t at_ = 0;
  bool started_ = false;
  mutable bool filled_ = false;
  mutable vorntypes::ImapMsgInfo cur_;
  std::string* curPath_ = &cur_.Params["path"];
};

// Reads the records of `set` from the folder's index. A failed query
// answers the error.
commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
    const context::Context& ctx, std::string_view set, folder& mbox, bool uid);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
