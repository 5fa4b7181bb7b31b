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
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::mdir::mbox {

inline constexpr std::string_view IMAPPathSep = ".";
inline constexpr std::string_view kSubscriptionDBName =
    "vorn_subscription.sqlite3";
inline constexpr std::string_view kRulesFileName = "vorn_rules.json";

// "empty message path": a message record without the path of its file.
extern const commerr::Error ErrEmptyPath;
// "can't get temp RW": no new message buffer could be made in tmp/.
extern const commerr::Error ErrCantGetTempRW;

// The full path of the message file of `info` ("" when it has none).
std::string msgPath(const vorntypes::ImapMsgInfo& info);

// Creates `dir` with its missing parents, each new one with mode 0750.
commerr::Error makeDirs(const std::string& dir);

// MID of a message file name: the text before its first ":".
std::string_view midOfName(std::string_view name);

// The flag letters of the cur/ entry `name` of `dir`. A name with exactly
// one ":" whose info part is not two comma-separated pieces is first
// renamed to the normal form; a failed rename leaves it without letters.
std::string normalisedLetters(const context::Context& ctx,
                              const std::string& dir, const std::string& name);

class folder;
struct msgIndex;
struct CachedTexts;

// Where a folder's index stood: the commits of other connections (SQLite's
// data version) and the rows this connection had changed. Equal stamps mean
// the index is as it was.
struct indexStamp {
  int64_t dataVersion = 0;
  int64_t ownChanges = 0;
  bool operator==(const indexStamp&) const = default;
};

using dirNameMap = std::unordered_map<std::string, std::string>;
using dirNames = std::shared_ptr<const dirNameMap>;

// MID to full path of the message files in cur/ of `f`, shared with the
// folder while cur/ does not change.
dirNames getDirNames(const context::Context& ctx, folder& f);

class folder final : public vorntypes::ImapFolder,
                     public std::enable_shared_from_this<folder> {
 public:
  ~folder() override;

  commerr::Error AddFolder(const std::string& name) override;
  commerr::Result<std::string> AddMsg(
      std::shared_ptr<vorntypes::MessageReaderWriter> msg,
      vorntypes::Time internal_date) override;
  commerr::Result<uint64_t> MsgUid(const std::string& mid) override;
  commerr::Result<uint64_t> CheckRecent(bool keep_recent) override;
  commerr::Error Close() override;
  commerr::Error CopyTo(const std::string& message_set, int64_t user_quota,
                        int64_t usage, int64_t trash_allowance,
                        std::shared_ptr<vorntypes::ImapFolder> dest,
                        bool uid) override;
  commerr::Result<std::vector<std::string>> ExistingFlags() override;
  commerr::Result<std::vector<uint64_t>> ExpungeReturnNums() override;
  commerr::Result<uint64_t> GetCurrentMsgCount() override;
  commerr::Result<std::shared_ptr<vorntypes::ImapFetchIter>> GetFetchIter(
      const std::string& message_set, const std::string& items,
      bool uid) override;
  commerr::Result<uint64_t> GetFirstUnseenNum() override;
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetFolder(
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
  commerr::Result<uint64_t> GetUidValidity() override;
  commerr::Result<uint64_t> GetUnseenCount() override;
  commerr::Result<int64_t> GetUsage() override;
  commerr::Result<uint64_t> IndexVersion() override;
  bool IsReadOnly() override { return readOnly_; }
  bool IsRecovery() override { return false; }
  void ReleaseMemory() override {
    if (conn_ != nullptr) sqlite3_db_release_memory(conn_);
  }
  void Suspend() override;
  commerr::Error Resume() override;
  commerr::Result<std::vector<std::string>> ListFolders() override;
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

  // The number of message files flagged \Deleted.
  commerr::Result<uint64_t> GetDeletedCount();
  // Adds the index rows that the files of cur/ lack, in name order.
  commerr::Error Repair();
  // Repairs an empty index and rebuilds a stale sequence map.
  commerr::Error syncNumUidMap();
  // The number of rows of the index.
  commerr::Result<uint64_t> rowCount();
  // Where the index stands now.
  commerr::Result<indexStamp> stamp();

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

  const std::string& path() const { return path_; }
  sqlite3* conn() const { return conn_; }
  const std::vector<std::string>& recent() const { return recent_; }

 private:
  friend commerr::Result<std::shared_ptr<folder>> NewFolder(
      const context::Context& ctx, const std::string& dir,
      const std::string& name, const std::string& domain);
  friend commerr::Result<std::shared_ptr<folder>> GetInbox(
      const context::Context& ctx, const std::string& root,
      const std::string& inbox_path, const std::string& domain);
  friend dirNames getDirNames(const context::Context& ctx, folder& f);
  friend commerr::Result<std::shared_ptr<const msgIndex>> loadMsgIndex(
      const context::Context& ctx, folder& mbox);

  folder(context::Context ctx, std::string name, std::string domain,
         std::string path)
      : name_(std::move(name)),
        domain_(std::move(domain)),
        path_(std::move(path)),
        ctx_(std::move(ctx)) {}

  // The directory of the mailbox's folder `name`.
  std::string folderDir(const std::string& name) const;
  // The mailbox directory: this folder's for the inbox, its parent's
  // otherwise.
  std::string inboxDir() const;
  std::string rulesPath() const;
  // The letters of `names`, each looked up (or given) in the flag table;
  // a name without a letter is left out with a debug line.
  std::string lettersOf(const std::vector<std::string>& names);
  // Adds a new message's index row with its cached texts; answers its UID.
  commerr::Result<uint64_t> addRow(const std::string& mid, int64_t seconds,
                                   int64_t size, const CachedTexts& texts);
  // Calls `visit` with every name in cur/ that is not a directory, in name
  // order; false when the context ended.
  template <typename Visit>
  commerr::Result<bool> walkCur(Visit&& visit);
  // What tells a reopened index from the one closed: messages are only
  // added, under new UIDs, or removed, so an equal key means the same
  // messages.
  struct rowsKey {
    uint64_t validity = 0;
    uint64_t next = 0;
    uint64_t count = 0;
    bool operator==(const rowsKey&) const = default;
  };
  struct closedIndex {
    indexStamp stamp;
    rowsKey rows;
  };
  // The key of the index's rows, `count` of them.
  commerr::Result<rowsKey> rowsKeyWith(uint64_t count);

  bool inbox_ = false;
  std::string name_;
  std::string domain_;
  std::string path_;
  std::vector<std::string> recent_;
  uint64_t msgCount_ = 0;
  int64_t recentCheckedAt_ = 0;
  bool readOnly_ = false;
  sqlite3* conn_ = nullptr;
  // Set while Suspend has closed `conn_` and Resume has not reopened it.
  bool suspended_ = false;
  // Where the index stood, and which rows it held, as Suspend closed it;
  // none when that could not be read.
  std::optional<closedIndex> closedAt_;
  // Each connection counts its data version and its changes from its own
  // start. A reopened connection's stamps are shifted: to go on from the
  // stamp the folder closed at when no message came or went, so that what
  // it keeps stays current; else above every stamp handed out, so that
  // nothing kept from before matches one of them by chance.
  int64_t versionShift_ = 0;
  int64_t changesShift_ = 0;
  int64_t lastVersion_ = 0;
  std::string sdbPluginRoot_;
  context::Context ctx_;

  // The cur/ listing, kept while the directory's change time stays the one
  // it was read at.
  dirNames dirNames_;
  struct timespec dirNamesStamp_ = {};
  bool dirNamesValid_ = false;
  // The index joined with the listing, kept while both stay as they were.
  std::shared_ptr<const msgIndex> msgIndex_;
  // The last row count, kept while no connection changed the index:
  // counting 100,000 rows takes milliseconds and one command asks several
  // times.
  struct keptRowCount {
    indexStamp stamp;
    uint64_t rows = 0;
  };
  std::optional<keptRowCount> rowCount_;
};

// Opens, creating it when needed, the folder directory `dir`: new files of
// other programs move to cur/ and join the index.
commerr::Result<std::shared_ptr<folder>> NewFolder(const context::Context& ctx,
                                                   const std::string& dir,
                                                   const std::string& name,
                                                   const std::string& domain);

// Opens a mailbox: its directory and the domain's default folders are made
// when missing, and the inbox is answered.
commerr::Result<std::shared_ptr<folder>> GetInbox(const context::Context& ctx,
                                                  const std::string& root,
                                                  const std::string& inbox_path,
                                                  const std::string& domain);

// The number of mailboxes of `domain`: the directories in its directory
// below the domain's "MailDirRoot" (MailboxNames), which is made when
// missing.
commerr::Result<uint64_t> MboxCount(const context::Context& ctx,
                                    const std::string& root,
                                    const std::string& domain);

}  // namespace vorn::mdir::mbox
