// IMAP message sets ("1:*", "2,4:7") in sequence numbers or UIDs, turned
// into one SQL condition over the folder's sequence map, and the iterator
// over the records they select.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::mdir::mbox {

class folder;

// Whether `text` is a message set: not empty, only digits (of any script),
// ":", "," and "*".
bool isMsgSet(std::string_view text);

// The numbers of one message set, parsed against the highest number M.
struct setConditionGenerator {
  std::vector<uint64_t> nums;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  bool uid = false;

  // Parses `set` with "*" standing for `max`; unparsable items are skipped
  // with a debug line, numbers above `max` dropped and range ends lowered
  // to it. With `max` 0 nothing is selected.
  void parse(const context::Context& ctx, std::string_view set, uint64_t max);
  // The SQL condition over "c.uid" or "c.num"; "()" selects nothing. Only
  // parsed integers reach it.
  std::string condition() const;
};

// The records a message set selects, in ascending UID order; messages
// whose file is missing from cur/ are left out.
class infoIter {
 public:
  bool Next();
  const vorntypes::ImapMsgInfo& Val() const { return infoL_[cursor_]; }
  void Close() { infoL_.clear(); }

 private:
  friend commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
      const context::Context& ctx, std::string_view set, folder& mbox,
      bool uid);

  std::vector<vorntypes::ImapMsgInfo> infoL_;
  int64_t cursor_ = -1;
};

// Brings the folder's sequence map up to date and reads the records of
// `set`. A failed query answers an empty iterator with the error.
commerr::Result<std::shared_ptr<infoIter>> newInfoIter(
    const context::Context& ctx, std::string_view set, folder& mbox, bool uid);

}  // namespace vorn::mdir::mbox
