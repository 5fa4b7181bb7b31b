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

namespace vorn::mdir::mbox {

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

// One message of the index whose file is in cur/: its numbers and where
// its file name is in msgIndex::names.
struct msgRec {
  uint64_t uid = 0;
  uint64_t num = 0;
  int64_t date = 0;
  int64_t size = 0;
  uint32_t nameAt = 0;
  uint16_t nameLen = 0;
  uint16_t midLen = 0;
};

// The folder's index joined with its cur/ listing once, in ascending UID
// (and so sequence number) order, so that a message set is resolved by
// binary search. The file names lie one after another in the order of the
// records, so that walking them reads memory in order. The folder keeps it
// while neither the index nor cur/ changes.
struct msgIndex {
  dirNames files;         // the listing it was joined with
  indexStamp stamp;       // where the index stood when read
  uint64_t msgCount = 0;  // the highest sequence number
  uint64_t uidMax = 0;    // UIDNEXT - 1
  std::string curDir;     // "<folder>/cur/"
  std::string names;
  std::vector<msgRec> recs;

  std::string_view name(const msgRec& rec) const {
    return std::string_view(names).substr(rec.nameAt, rec.nameLen);
  }
  // Puts the record into `info`, whose "path" is `path`.
  void fill(const msgRec& rec, vorntypes::ImapMsgInfo& info,
            std::string& path) const;
};

// The folder's index, from the kept copy when it is still current, else
// read anew after bringing the sequence map up to date.
commerr::Result<std::shared_ptr<const msgIndex>> loadMsgIndex(
    const context::Context& ctx, folder& mbox);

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

}  // namespace vorn::mdir::mbox
