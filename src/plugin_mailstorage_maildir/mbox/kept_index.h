// A folder's index joined with its cur/ listing, as the folder's check
// leaves it, and the copy that every folder object of one directory shares
// in this process.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/vorntypes/imap.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/cur_follow.h"
#include "plugin_mailstorage_maildir/mbox/files_tally.h"
#include "plugin_mailstorage_maildir/mbox/index_conn.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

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
  // The generation of the index in which the file's name (and so its
  // flags) last changed; 0 when it has not changed since the message came.
  uint64_t flagsAt = 0;
};

// The messages of a folder in ascending UID (and so sequence number) order,
// so that a message set is resolved by binary search. The file names lie
// one after another in the order of the records, so that walking them reads
// memory in order. Never changed once made.
struct msgIndex {
  // The rows it holds, exactly; none when rows changed beside the check
  // that made it, so that the next check reads them again.
  std::optional<info::Key> key;
  // Greater than that of every index made before it in this process.
  uint64_t generation = 0;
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

// A generation greater than that of every index made before in this
// process.
uint64_t nextGeneration();

// Idle index connections, each with two descriptors (and a third per
// folder): a folder keeps a few for the sessions that open and close it in
// turn, the process at most kIdleConns in all.
inline constexpr size_t kIdlePerFolder = 8;
inline constexpr size_t kIdleConns = 512;
// The first idle connections of the process keep their page cache, for the
// next command on their folder (an APPEND reads most of the pages it
// writes); the others keep no memory while they wait.
inline constexpr size_t kCachedIdleConns = 32;

// What the folder objects of one directory share: the index the last check
// made, the state of the checks, and a connection to the index that no
// object uses. One check at a time reads and mends the folder, and every
// object that asked for a check before it began takes its result (see
// folder::check); the mutex guards only this state, never a check's work.
struct keptFolder {
  explicit keptFolder(std::string folder_dir) : dir(std::move(folder_dir)) {}
  keptFolder(const keptFolder&) = delete;
  keptFolder& operator=(const keptFolder&) = delete;
  ~keptFolder();

  const std::string dir;
  std::mutex mu;
  std::shared_ptr<const msgIndex> index;  // under mu
  std::atomic<size_t> bytes = 0;          // of index
  // Checks begun and ended, numbered from 1, whether one is running, and
  // the failure of the last one ended; all under mu.
  uint64_t checksBegun = 0;
  uint64_t checksEnded = 0;
  bool checking = false;
  commerr::Error checkErr;
  // Whether the next check to begin reads the whole folder afresh, as
  // folder::Repair asks; under mu.
  bool repairNext = false;
  // Signalled at the end of every check.
  std::condition_variable checked;
  // Opening the index afresh for every command costs syncs (the first
  // connection creates the write-ahead log, the last one checkpoints it
  // into the database and removes it) and, under many sessions, turns on
  // SQLite's process-wide mutexes, which every opening and closing takes.
  // Objects let go of their connections here, and the folder's next ones
  // take them, most recently given first. A few stay per folder and a
  // bounded number in the process (see kIdleConns); each closes once it
  // has been idle a while.
  std::mutex connMu;
  struct idleConn {
    indexConn conn;
    std::chrono::steady_clock::time_point since;  // when it was given
  };
  std::vector<idleConn> idle;  // oldest first, under connMu
  // Whether `idle` holds a connection, written under connMu: the walks of
  // all folders read it without that mutex.
  std::atomic<bool> hasIdle = false;
  // Held while idle connections taken out of `idle` close, so that a
  // folder about to be removed or renamed can wait for those closes to end
  // without keeping others from taking and giving connections meanwhile.
  std::mutex closeMu;
  // Commits made to the index through this process's connections, counted
  // once each has taken place, and the usage last read with what it was
  // read under (kept_usage.h); the usage under usageMu.
  std::atomic<uint64_t> commits = 0;
  std::mutex usageMu;
  std::optional<std::pair<usageStamp, int64_t>> usage;
  // What the usage decisions follow in cur/ (cur_follow.h).
  curFollow follow;
  // The files of the folder counted by name while it has no index
  // (files_tally.h), under tallyMu, and the memory they take.
  std::mutex tallyMu;
  filesTally tally;
  std::atomic<size_t> tallyBytes = 0;
  // Connections taken and not yet given back, counted from before their
  // opening, those of them still being opened or closed, and the removals
  // under way, during which none is taken (takeIndexConn waits); all under
  // connMu. `opened` is signalled when no connection is being opened or
  // closed any more, and when a removal ends.
  size_t taken = 0;
  size_t opening = 0;
  size_t closing = 0;
  int removals = 0;
  std::condition_variable opened;
  // Moves each time the folder's directory is removed or moved away, before
  // anything of it goes: an object or a connection of an earlier
  // incarnation belongs to a folder that is no more, whatever now has its
  // name. Moved under connMu while a removal holds the folder.
  std::atomic<uint64_t> incarnation = 0;
  // The writes into the folder under way, and whether a removal waits for
  // them to end or runs (folder_use.h); under the process's use mutex.
  size_t writers = 0;
  bool removalWaits = false;
  bool removing = false;
  // tmp/'s modification time (nanoseconds) at the last look for files
  // left in it, and the moment of that look (Unix seconds).
  std::atomic<int64_t> tmpLookedAtTime = -1;
  std::atomic<int64_t> tmpLookedAt = 0;
  // The most recently given idle connection, or none. Called under connMu.
  indexConn popIdle();
  // Keeps `conn` idle while the folder and the process keep fewer than
  // their most; answers it, to be closed by the caller, when it is not
  // kept. Called under connMu.
  indexConn pushIdle(indexConn conn);
  // Takes out the idle connections given at or before `aged`. Called under
  // connMu.
  std::vector<indexConn> takeIdle(std::chrono::steady_clock::time_point aged);
};

// The kept state of the folder directory `dir`, made when missing. Folders
// that no object has open stay kept, most recently used first, within a
// budget of memory, so that the next session to open one finds its index:
// a mailbox's usage opens every one of its folders.
std::shared_ptr<keptFolder> keptFolderOf(const std::string& dir);

// Sees that idle connections close once they have been idle a while (a
// quarter second): they serve the commands and deliveries that follow one
// another, and a server that has gone quiet holds no index open.
void closeIdleConnsLater();

// Closes the idle connections of the folder directory `dir`, forgets its
// index and ends the logs of its directories, before the directory is
// removed or renamed: the folder made later under that name has an index of
// its own.
void forgetFolder(const std::string& dir);

// Has idle connections stay until dropKeptFolders closes them: no thread
// closes them as they age. For a fuzz target, which drops them after each
// input: the thread it would start for every input costs more, under its
// sanitizers, than a short session, and closes connections at times that
// differ from run to run. The server never calls it.
void keepIdleConnsUntilDropped();

// Closes every idle connection, ends the thread that closes them as they
// age, and forgets every kept folder, for a process that must hold nothing
// of its earlier work between two pieces of it: a fuzz target, whose leak
// check after each input would otherwise race that thread. No folder may be
// open, nor opened meanwhile.
void dropKeptFolders();

}  // namespace vorn::plugin_mailstorage_maildir::mbox
