// A folder's index joined with its cur/ listing, as the folder's check
// leaves it, and the copy that every folder object of one directory shares
// in this process.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/vorntypes/imap.h"
#include "plugin_mailstorage_maildir/info/info.h"

namespace vorn::mdir::mbox {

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

// The messages of a folder in ascending UID (and so sequence number) order,
// so that a message set is resolved by binary search. The file names lie
// one after another in the order of the records, so that walking them reads
// memory in order. Never changed once made.
struct msgIndex {
  // The rows it holds, exactly; none when rows changed beside the check
  // that made it, so that the next check reads them again.
  std::optional<info::Key> key;
  // cur/ and new/ as they were listed, and whether those times vouch for
  // the listing (a change in the tick of the listing may leave them as they
  // were).
  struct timespec curTime = {};
  struct timespec newTime = {};
  bool clean = false;
  uint64_t msgCount = 0;  // the records: the highest sequence number
  uint64_t uidMax = 0;    // UIDNEXT - 1
  std::string curDir;     // "<folder>/cur/"
  std::string names;
  std::vector<msgRec> recs;

  std::string_view name(const msgRec& rec) const {
    return std::string_view(names).substr(rec.nameAt, rec.nameLen);
  }
  std::string_view mid(const msgRec& rec) const {
    return name(rec).substr(0, rec.midLen);
  }
  // The UIDs of the records, made at the first call: sessions share them.
  std::shared_ptr<const std::vector<uint64_t>> uids() const;
  // The record of `uid`; null when there is none.
  const msgRec* find(uint64_t uid) const;
  // Puts the record into `info`, whose "path" is `path`.
  void fill(const msgRec& rec, vorntypes::ImapMsgInfo& info,
            std::string& path) const;
  size_t bytes() const;

 private:
  mutable std::once_flag uidsMade_;
  mutable std::shared_ptr<const std::vector<uint64_t>> uids_;
};

// What the folder objects of one directory share: the index the last check
// made. The mutex lets one check at a time read and mend the folder, so
// that sessions waiting for it find its work done.
struct keptFolder {
  std::mutex mu;
  std::shared_ptr<const msgIndex> index;  // under mu
  std::atomic<size_t> bytes = 0;          // of index
};

// The kept state of the folder directory `dir`, made when missing. Folders
// that no object has open stay kept, most recently used first, within a
// budget of memory, so that the next session to open one finds its index.
std::shared_ptr<keptFolder> keptFolderOf(const std::string& dir);

}  // namespace vorn::mdir::mbox
