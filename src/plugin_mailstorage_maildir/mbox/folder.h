// A maildir folder: a directory with cur/, new/ and tmp/ and its own index.
// A mailbox is the directory of its INBOX; its other folders are the
// directories "." + NAME inside it.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class heldDir;

inline constexpr std::string_view IMAPPathSep = ".";
inline constexpr std::string_view kSubscriptionDBName =
    "vorn_subscription.sqlite3";
inline constexpr std::string_view kRulesFileName = "vorn_rules.json";

// "empty message path": a message record without the path of its file.
extern const commerr::Error ErrEmptyPath;
// A unique name given to AddMsgOnce that cannot name a file in cur/.
extern const commerr::Error ErrBadMid;

// The full path of the message file of `info` ("" when it has none).
std::string msgPath(const vorntypes::ImapMsgInfo& info);

// Creates each of `dirs` with its missing parents, each new one with mode
// 0750, then flushes every directory that got a new entry, once: a crash
// must not take back a directory that a message was then stored in.
// `made`, when given, gets every directory this call's own mkdir made (one
// found made meanwhile by another is not), also when the call fails.
commerr::Error makeDirs(const std::vector<std::string>& dirs,
                        std::vector<std::string>* made = nullptr);
inline commerr::Error makeDirs(const std::string& dir) {
  return makeDirs(std::vector<std::string>{dir});
}

// MID of a message file name: the text before its first ":".
std::string_view midOfName(std::string_view name);

// The row of the message file `name`, whose stat is `st`. A name that does
// not begin with a time, as other programs may write, takes the file's time
// instead.
info::NewRow rowOfFile(std::string_view name, const struct stat& st);

// Gives each row of `resized` (UID, bytes) the size of its file, written
// anew in place or still being written when its row came, and drops the
// row's cached texts, to be made again from the file as it is. Runs in the
// caller's transaction.
commerr::Error resizeRows(
    const context::Context& ctx, sqlite3* conn,
    const std::vector<std::pair<uint64_t, int64_t>>& resized);

// The flag letters of the cur/ entry `name` of `dir`. A name with exactly
// one ":" whose info part is not two comma-separated pieces is first
// renamed to the normal form; a failed rename leaves it without letters.
std::string normalisedLetters(const context::Context& ctx,
                              const std::string& dir, const std::string& name);

class folder;

// A look at a folder's cur/ and new/: their modification times, and the
// coarse clock read just before them (see the check).
struct dirTimes {
  struct timespec clock {};
  struct timespec cur {};
  struct timespec fresh {};
};

// Reads the clock, then the times of cur/ and new/ of the folder directory
// `dir`; fails unless both are directories.
commerr::Result<dirTimes> lookAtDirs(const std::string& dir);

bool sameTime(const struct timespec& a, const struct timespec& b);

// Directory reads of cur/ and new/ by the folders of this process: the test
// hook that shows when a folder's check lists its directories.
uint64_t DirReads();

// The names of the message files of `dir`, in the directory's own order:
// one directory read. Only a regular file is a message file; the other
// entries are left alone (left_alone.h).
commerr::Result<std::vector<std::string>> listFiles(const std::string& dir);

// Whether `dir` holds an entry that is not a directory: a read of the
// directory that stops at the first such entry.
commerr::Result<bool> holdsFiles(const std::string& dir);
// Whether `dir` holds a message file, read likewise.
commerr::Result<bool> holdsMessageFiles(const std::string& dir);

// Moves the message files that other programs put in new/ of the folder
// directory `dir` to its cur/, under the same names.
commerr::Error emptyNew(const std::string& dir);

// Whether the entry `name` of the directory `dir` (open as `dir_fd`) is a
// message file, its stat, links not followed, in `st`; any other entry
// there is left alone (left_alone.h).
bool messageFileAt(int dir_fd, const std::string& dir, const std::string& name,
                   struct stat* st);

// What an opening makes of a folder that lacks its directories or index.
enum class folderOpening {
  // All it lacks, its own directory too: a folder being made, one stored
  // into by name, a mailbox's inbox and default folders.
  kMake,
  // What its directory lacks; a folder whose directory is gone fails.
  kInside,
  // Nothing: a folder that lacks cur/, new/ or its index fails (ENOENT).
  kNothing,
};

class folder final : public vorntypes::ImapFolder,
                     public std::enable_shared_from_this<folder> {
 public:
  ~folder() override;

  commerr::Error AddFolder(const std::string& name) override;
  commerr::Result<std::string> AddMsg(
      std::shared_ptr<vorntypes::MessageReaderWriter> msg,
      vorntypes::Time internal_date) override;
  commerr::Result<std::string> AddMsgOnce(
      std::shared_ptr<vorntypes::MessageReaderWriter> msg,
      vorntypes::Time internal_date, const std::string& mid) override;
  commerr::Result<uint64_t> MsgUid(const std::string& mid) override;
  commerr::Error BeginBatch() override;
  void GiveWayToRemovals() override { givesWay_ = true; }
  commerr::Error EndBatch() override;
  commerr::Error EndWholeBatch(bool keep) override;
  commerr::Result<uint64_t> CheckRecent(bool keep_recent) override;
  commerr::Error Close() override;
  commerr::Error CopyTo(const std::string& message_set,
                        const std::vector<uint64_t>& named, int64_t quota,
                        int64_t usage, int64_t trash_allowance,
                        std::shared_ptr<vorntypes::ImapFolder> dest,
                        bool uid) override;
  commerr::Result<std::vector<std::string>> ExistingFlags() override;
  commerr::Result<bool> TakesNewKeywords() override;
  commerr::Result<std::vector<uint64_t>> ExpungeReturnNums() override;
  commerr::Result<uint64_t> GetCurrentMsgCount() override;
  commerr::Result<std::shared_ptr<vorntypes::ImapFetchIter>> GetFetchIter(
      const std::string& message_set, const std::string& items,
      bool uid) override;
  commerr::Result<uint64_t> GetFirstUnseenNum() override;
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetFolder(
      const std::string& name) override;
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetFolderToStore(
      const std::string& name) override;
  commerr::Result<std::map<std::string, std::string>> GetIMAPDefaultFolders()
      override;
  commerr::Result<std::pair<std::string, std::string>> GetMsgBodystructure(
      const vorntypes::ImapMsgInfo& info) override;
  commerr::Result<std::string> GetMsgEnvelopeFields(
      const vorntypes::ImapMsgInfo& info) override;
  commerr::Result<vorntypes::Time> GetMsgTime(
      const vorntypes::ImapMsgInfo& info) override;
  std::string GetName() override { return name_; }
  commerr::Result<std::vector<vorntypes::RuleStruct>> GetParsedRules() override;
  commerr::Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
  GetReaderWriterForNewMessage() override;
  commerr::Result<std::shared_ptr<vorntypes::ImapSearchIter>> GetSearchIter(
      const std::string& criteria, bool uid) override;
  commerr::Result<std::shared_ptr<vorntypes::ImapStoreFlagsIter>> GetStoreIter(
      const std::string& message_set, const std::string& operation,
      const std::string& flags, bool uid, bool silent) override;
  commerr::Result<std::shared_ptr<vorntypes::ImapSubscription>>
  GetSubscription() override;
  commerr::Result<std::vector<std::string>> GetSystemFolders() override;
  commerr::Result<uint64_t> GetUidNext() override;
  commerr::Result<std::shared_ptr<const std::vector<uint64_t>>> Uids() override;
  commerr::Result<uint64_t> GetUidValidity() override;
  commerr::Result<uint64_t> GetUnseenCount() override;
  commerr::Result<int64_t> GetUsage() override;
  commerr::Result<int64_t> FolderUsage(const std::string& name) override;
  commerr::Result<uint64_t> IndexVersion() override;
  bool IsReadOnly() override { return readOnly_; }
  bool IsRecovery() override { return false; }
  void ReleaseMemory() override;
  commerr::Error Reconcile() override;
  commerr::Error FlagUpdates(
      const std::function<void(uint64_t uid, std::string_view names)>& each)
      override;
  void KnowFlags() override;
  void Suspend() override;
  commerr::Error Resume() override;
  bool Removed() override;
  commerr::Result<std::vector<std::string>> ListFolders() override;
  commerr::Result<bool> HasFolder(const std::string& name) override;
  commerr::Error RemoveFolder(const std::string& name) override;
  commerr::Error RenameFolder(const std::string& old_name,
                              const std::string& new_name) override;
  commerr::Error SaveRules(
      const std::vector<vorntypes::RuleStruct>& rules) override;
  commerr::Error SetReadOnly(bool state) override {
    readOnly_ = state;
    return {};
  }
  bool Shared() override { return false; }

  // Writes the ENVELOPE, BODYSTRUCTURE and subject texts built from files
  // since the last time into the index, in one transaction.
  commerr::Error CacheTexts();
  // Adds the subject texts (by UID) that a SEARCH read from files to those
  // CacheTexts writes.
  void queueSubjects(std::vector<std::pair<uint64_t, std::string>> texts);
  // CacheTexts once enough texts wait: a long walk over the messages writes
  // what it built as it goes, one transaction per batch, rather than all of
  // it at its end.
  commerr::Error cacheTextsWhenMany();

  // The number of message files flagged \Deleted.
  commerr::Result<uint64_t> GetDeletedCount();
  // Compares cur/ and new/ with the index, whatever the folder's objects
  // kept, and mends the index as the check does.
  commerr::Error Repair();
  // The check: the folder's messages as its files and its index hold them
  // now. Files in new/ move to cur/, a file without a row gets one (UIDs in
  // name order) and a row whose file has gone is removed; files and rows
  // meet by MID, so a flag change is neither. While neither directory nor
  // the rows changed since the last check of any object of the folder, its
  // index is answered for two stat calls and one lookup. A check never
  // waits for another connection's write: rows it cannot write at once are
  // left to a later check, and their files out of the index until then.
  // `seen` is a look at the directories taken since the call began, when
  // the caller has one.
  commerr::Result<std::shared_ptr<const msgIndex>> check(
      const dirTimes* seen = nullptr);
  // The check's work (see check).
  commerr::Result<std::shared_ptr<const msgIndex>> checkIndex(
      const dirTimes* seen);
  // Brings the rows in line with every file the folder has, at the cost of
  // what changed: what cur/ gained or lost is followed (see followCur) and
  // what new/ holds is taken in (see adoptNew); the folder is checked only
  // where the log of cur/ cannot tell. False when some rows could not be
  // written at once, so that a usage read now is not kept.
  commerr::Result<bool> checkWhenChanged();
  // Gives rows to the files cur/ gained since the last call and takes those
  // of the files it lost, as its log tells them since a check
  // (cur_follow.h), doing nothing when the log cannot tell. Rows that
  // cannot be written at once are left to the next call.
  commerr::Result<curFollowed> followCur();
  // followCur's work, under the log's mutex, with a log to follow; where the
  // log holds this process's own changes alone, `cur_time` is cur/'s time
  // as just looked at, if the caller has it.
  commerr::Result<curFollowed> followLog(const struct timespec* cur_time);
  // The index `prior` (the last check's) with what changed since: the files
  // cur/ gained or lost as its log tells them (followCur) and those new/
  // holds (adoptNew), so that a check after a change costs what changed;
  // none when the log cannot tell and the folder is to be read again. `seen`
  // is a look at the directories taken since the check was asked for.
  commerr::Result<std::shared_ptr<const msgIndex>> followIndex(
      const std::shared_ptr<const msgIndex>& prior, const dirTimes& seen);
  // Moves what other programs put in new/ to cur/ and gives each file its
  // row, as a store does; answers false, leaving the rest to the next
  // decision, when the rows cannot be written at once.
  commerr::Result<bool> adoptNew();
  // The index the folder's last check in this process made, without a
  // check of its own: it may be older than the folder.
  std::shared_ptr<const msgIndex> keptIndex();
  // The number of rows of the index; safe inside a transaction.
  commerr::Result<uint64_t> rowCount();

  // A buffer on the stored message of `info`, carrying its flag names.
  commerr::Result<std::shared_ptr<vorntypes::MessageReaderWriter>>
  GetMsgReaderWriter(const vorntypes::ImapMsgInfo& info);
  // The view of the message of `info` for FETCH; none, with a debug line,
  // when its file cannot be opened or parsed.
  std::shared_ptr<vorntypes::ImapMessage> GetFetchImapMessage(
      const vorntypes::ImapMsgInfo& info);
  // The view of the message of `info` for SEARCH.
  commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> GetSearchImapMessage(
      const vorntypes::ImapMsgInfo& info);

  // The outcome of a flag change: how many flag names were removed or
  // added, and the message's flag names afterwards.
  struct flagChange {
    int64_t changed = 0;
    std::vector<std::string> names;
  };
  // The message's flag names, in the order of the letters of its file name.
  commerr::Result<std::vector<std::string>> getMsgFlagNames(
      const vorntypes::ImapMsgInfo& info);
  // Make the flags exactly `names`, add them, or remove them, as STORE
  // does. Names match the folder's flag names without regard to case. A
  // change renames the message file, following it once when another
  // session renamed it, and puts the new path into `info`.
  commerr::Result<flagChange> setMsgFlagNames(
      vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names);
  commerr::Result<flagChange> addFlagNamesToMsg(
      vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names);
  commerr::Result<flagChange> delFlagNamesFromMsg(
      vorntypes::ImapMsgInfo& info, const std::vector<std::string>& names);

  // Notes that a flag change of this object renamed the file of message
  // `uid` from `from` to `to` (names in cur/); `told` when the user hears
  // the message's flags in the command's response. FlagUpdates leaves the
  // message out while its file keeps that name and the user knows the flags
  // it holds: it heard them, or it changed flags it knew without hearing
  // the outcome (a silent STORE).
  void noteRename(uint64_t uid, std::string_view from, std::string_view to,
                  bool told);

  const std::string& path() const { return path_; }
  sqlite3* conn() const { return conn_; }
  const std::vector<std::string>& recent() const { return recent_; }

 private:
  friend commerr::Result<std::shared_ptr<folder>> NewFolder(
      const context::Context& ctx, const std::string& dir,
      const std::string& name, const std::string& domain, bool check,
      folderOpening how);
  friend commerr::Result<std::shared_ptr<folder>> GetInbox(
      const context::Context& ctx, const std::string& root,
      const std::string& inbox_path, const std::string& domain, bool check);

  // NewFolder's work inside the opening: the directories made as `how`
  // says and the connection taken; answers the look at cur/ and new/.
  commerr::Result<dirTimes> openParts(folderOpening how);
  // Removes the files left in tmp/ (whose status is `tmp`) long ago.
  void sweepTmp(const struct stat& tmp);

  folder(context::Context ctx, std::string name, std::string domain,
         std::string path)
      : name_(std::move(name)),
        domain_(std::move(domain)),
        path_(std::move(path)),
        ctx_(std::move(ctx)) {}

  // The directory of the mailbox's folder `name`.
  std::string folderDir(const std::string& name) const;
  // The mailbox's folder `name`, checked at its opening when `check` is set,
  // made as `how` says.
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> openFolder(
      const std::string& name, bool check, folderOpening how);
  // The mailbox directory: this folder's for the inbox, its parent's
  // otherwise.
  std::string inboxDir() const;
  std::string rulesPath() const;
  // The letters of `names`, each looked up (or given) in the flag table;
  // a name without a letter is left out with a debug line.
  std::string lettersOf(const std::vector<std::string>& names);
  // Where the buffer's message is stored under `mid`, with its flags.
  std::string curPath(const std::string& mid,
                      vorntypes::MessageReaderWriter& buffer);
  // Stores the buffer's file at `final_path` in cur/, then its row; in a
  // batch the file is held until the batch stores it (see heldFiles_).
  commerr::Result<std::string> storeAs(
      std::shared_ptr<vorntypes::MessageReaderWriter> buffer,
      vorntypes::Time internal_date, const std::string& mid,
      const std::string& final_path);
  // Gives the flushed file `tmp` its times, then moves it to `final_path`.
  static commerr::Error moveIntoCur(const std::string& tmp,
                                    const std::string& final_path,
                                    vorntypes::Time internal_date);
  // Flushes the held files and moves them into cur/, their rows to
  // heldRows_; answers the first failure.
  commerr::Error storeHeldFiles();
  // Stores a copy of the message file `source` (of this folder or another)
  // under a new name with the flag names `names` and the internal date
  // `date`, as a hard link to the same file. False, having stored nothing,
  // when that cannot be done and the copy is to be written byte by byte:
  // the source is not a plain file, is on another file system, cannot take
  // another link, has gone, or its time is not `date`.
  commerr::Result<bool> addLinkedCopy(const std::string& source,
                                      const std::vector<std::string>& names,
                                      vorntypes::Time date);
  // Copies one message of this folder, with its flags and internal date,
  // into `dest`. A failure to write the copy is ErrImapMailboxOsError; a
  // message whose file has gone is ErrImapMessageExpunged.
  commerr::Error copyOne(const vorntypes::ImapMsgInfo& info,
                         vorntypes::ImapFolder& dest);
  // copyOne of the file the record names; errMsgGone when it is not there.
  commerr::Error copyFile(const vorntypes::ImapMsgInfo& info,
                          vorntypes::ImapFolder& dest);
  // Adds a new message's index row with its cached texts; answers its UID.
  commerr::Result<uint64_t> addRow(const std::string& mid, int64_t seconds,
                                   int64_t size, const MessageTexts& texts);
  // The index of this object's last check, or else the kept one.
  std::shared_ptr<const msgIndex> lastChecked();
  // Whether `kept` still holds: neither directory nor the rows changed;
  // `seen` is the directories as they are now.
  commerr::Result<bool> holds(const std::shared_ptr<const msgIndex>& kept,
                              const dirTimes& seen);
  // Waits for the next check of the folder to begin after the call, in
  // this process, and answers its index; runs that check on this object's
  // connection when no other is running. `repair` asks for a check that
  // trusts nothing kept. A caller that found the index `rejected` not to
  // hold by its look `seen` at the directories gives both, so that a check
  // it runs itself on that index neither asks again nor looks again.
  commerr::Result<std::shared_ptr<const msgIndex>> sharedCheck(
      bool repair, const msgIndex* rejected = nullptr,
      const dirTimes* seen = nullptr);
  // The check's work when the kept index no longer holds; `kept` is the
  // last one, if any, whose rows and listing times may be trusted, and
  // `prior` the one whose flag changes the new one carries on; `seen`, a
  // look at the directories taken since the check was asked for, if any.
  // One runs at a time for a folder (see sharedCheck).
  commerr::Result<std::shared_ptr<const msgIndex>> reconcile(
      const std::shared_ptr<const msgIndex>& kept, const msgIndex* prior,
      const dirTimes* seen);
  // Counts the usage row again where it does not stand for the rows of
  // `key`, which `index` holds exactly.
  commerr::Error settleUsage(const info::Key& key, const msgIndex& index);
  // Lets go of the index connection, to the folder's next objects.
  void releaseConn();
  // Counts the messages of the checked index whose letters `count` takes.
  template <typename Count>
  commerr::Result<uint64_t> countByLetters(Count&& count);

  bool inbox_ = false;
  std::string name_;
  std::string domain_;
  std::string path_;
  std::vector<std::string> recent_;
  // The messages, by UID, whose files are newer than the opening, and the
  // highest UID looked at for them.
  std::vector<std::pair<uint64_t, std::string>> arrivals_;
  uint64_t arrivalsUpTo_ = 0;
  uint64_t msgCount_ = 0;
  int64_t recentCheckedAt_ = 0;
  bool readOnly_ = false;
  sqlite3* conn_ = nullptr;
  // The rest of the connection `conn_` came with: the identity of its index
  // file, its last compaction look and what was read through it.
  indexConn held_;
  // Set while Suspend has let go of `conn_` and Resume has not taken one.
  bool suspended_ = false;
  std::string sdbPluginRoot_;
  context::Context ctx_;

  commerr::Result<connMark> markOfConn();
  // Takes `conn` as this object's connection.
  void holdConn(indexConn conn);

  // Shared with the folder's other objects in this process.
  std::shared_ptr<keptFolder> kept_;
  // The incarnation of the folder this object opened (see
  // keptFolder::incarnation), and whether it holds a write of the folder
  // (folder_use.h): from BeginBatch to the batch's end, or for one store.
  uint64_t incarnation_ = 0;
  bool writing_ = false;
  // Set by GiveWayToRemovals.
  bool givesWay_ = false;
  // The folder's tmp/, held from the first new message on (see
  // arrivingMessage).
  std::shared_ptr<const heldDir> tmpDir_;
  commerr::Error beginWriting();
  void endWriting();
  // Runs `work` inside the write this object holds (its batch's), or else
  // inside a write of its own: the folder is not removed or moved while it
  // runs, and one that was before it does nothing.
  template <typename Work>
  auto withWrite(Work&& work) -> decltype(work()) {
    if (writing_) return work();
    if (commerr::Error err = beginWriting()) return commerr::Fail(err);
    auto done = work();
    endWriting();
    return done;
  }
  commerr::Result<std::string> addMsg(
      std::shared_ptr<vorntypes::MessageReaderWriter> msg,
      vorntypes::Time internal_date);
  commerr::Result<std::string> addMsgOnce(
      std::shared_ptr<vorntypes::MessageReaderWriter> msg,
      vorntypes::Time internal_date, const std::string& mid);
  commerr::Error endBatch();
  // ExpungeReturnNums inside its write.
  commerr::Result<std::vector<uint64_t>> expungeWriting();
  commerr::Error endWholeBatch(bool keep);
  // The index of this object's last check.
  std::shared_ptr<const msgIndex> index_;
  // The generation of the index whose flags the user knows, and the names
  // this object's flag changes gave files since (see noteRename), by UID.
  uint64_t flagsMark_ = 0;
  std::unordered_map<uint64_t, std::string> knownNames_;
  // The row count of an index that the last check did not make, for the
  // rows of `key`: counting 100,000 rows takes milliseconds.
  struct keptRowCount {
    info::Key key;
    uint64_t rows = 0;
  };
  std::optional<keptRowCount> rowCount_;
  // Between BeginBatch and EndBatch: whether cur/ awaits its flush, and the
  // rows of the files stored meanwhile, with the path each was stored at.
  struct heldRow {
    std::string path;
    std::string mid;
    int64_t seconds = 0;
    int64_t size = 0;
    MessageTexts texts;
  };
  bool batching_ = false;
  bool curUnflushed_ = false;
  std::vector<heldRow> heldRows_;
  // The files of the batch still in tmp/, each with a descriptor open, and
  // a failure to store some of them before the batch's end. At most
  // kHeldFiles are held at once.
  struct heldFile {
    int fd = -1;
    std::string tmp;
    vorntypes::Time date;
    heldRow row;
  };
  static constexpr size_t kHeldFiles = 32;
  std::vector<heldFile> heldFiles_;
  commerr::Error batchErr_;
  // Writes rows of a batch in one transaction.
  commerr::Error writeHeldRows(const std::vector<heldRow>& rows);
  // Ends the batch taking back all it stored (see EndWholeBatch).
  void dropBatch();
  // Texts built from files and not yet written to the index.
  struct pendingStruct {
    uint64_t uid = 0;
    std::string shortForm;
    std::string fullForm;
  };
  std::vector<pendingStruct> pendingStructs_;
  std::vector<std::pair<uint64_t, std::string>> pendingEnvelopes_;
  std::vector<std::pair<uint64_t, std::string>> pendingSubjects_;
};

// Opens the folder directory `dir`, making what it lacks as `how` says: new
// files of other programs move to cur/ and join the index. Without `check`
// that waits for the first use that reads the folder's messages: a folder
// opened only to store into needs none, and its objects count recent
// messages and flag changes only from that first check on.
commerr::Result<std::shared_ptr<folder>> NewFolder(
    const context::Context& ctx, const std::string& dir,
    const std::string& name, const std::string& domain, bool check = true,
    folderOpening how = folderOpening::kMake);

// Opens a mailbox: its directory and the domain's default folders are made
// when missing, and the inbox is answered, checked at its opening when
// `check` is set (see NewFolder).
commerr::Result<std::shared_ptr<folder>> GetInbox(const context::Context& ctx,
                                                  const std::string& root,
                                                  const std::string& inbox_path,
                                                  const std::string& domain,
                                                  bool check = true);

// The number of mailboxes of `domain`: the directories in its directory
// below the domain's "MailDirRoot" (MailboxNames), which is made when
// missing.
commerr::Result<uint64_t> MboxCount(const context::Context& ctx,
                                    const std::string& root,
                                    const std::string& domain);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
