// One user's mailbox engine over the storage plugin of the user's domain:
// the folders, the subscriptions, the selected folder, the messages of the
// selected folder and the quota arithmetic. An IMAP session or a delivery
// opens one with NewMBox, uses it from its own task only, and ends it with
// Close. Nothing is cached: every operation asks the storage afresh.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/net_reader.h"
#include "lib/net/conn.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/records.h"

namespace vorn::mbox {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::ImapFolder;
using vorntypes::ImapMboxInfo;

// SEARCH with a character set that has no decoder.
extern const Error ErrCharsetIsNil;  // "charset is nil"
// An operation on the selected folder while none is selected.
extern const Error ErrNoFolderSelected;  // "no folder selected"

// One LIST or LSUB answer: the attribute texts, the quoted hierarchy
// separator (one element) and the name in its wire form (one element).
struct FolderRecord {
  std::vector<std::string> Attributes;
  std::vector<std::string> Delimiter;
  std::vector<std::string> Name;
};

class MBox;

// Opens the mailbox of `email` (local part and domain compared in lower
// case): its INBOX and its subscription list. A mailbox opened `to_store`
// (for deliveries) opens its INBOX only to store into, as it opens every
// folder it delivers to: what it stores and the usage it reads need no
// look at the folder's files, which the next reader of the folder takes.
Result<std::unique_ptr<MBox>> NewMBox(const Context& ctx,
                                      const std::string& email,
                                      bool to_store = false);

class MBox {
 public:
  MBox(const MBox&) = delete;
  MBox& operator=(const MBox&) = delete;

  // Closes the selected folder, the subscription list and the inbox; a
  // close failure is a debug line. Always succeeds.
  Error Close(const Context& ctx);

  // Gives back the memory the inbox and the selected folder keep only for
  // speed; for a session waiting for its client's next command.
  void ReleaseMemory();
  // Closes the index connections of the inbox and the selected folder for
  // a session whose client has been quiet a while; Resume opens them again
  // and must come before the next operation.
  void Suspend();
  Error Resume();

  // The name without double quotes and separators at its ends, with a first
  // level "inbox" in any case written "INBOX".
  std::string NormalizeFolderName(const std::string& name) const;

  // Folder commands. Names come as the client wrote them (quotes allowed).
  Error AddFolder(const Context& ctx, const std::string& name);
  Error RemoveFolder(const Context& ctx, const std::string& name);
  Error RenameFolder(const Context& ctx, const std::string& old_name,
                     const std::string& new_name);
  // Selects the folder read-write. Any failure leaves nothing selected.
  Result<ImapMboxInfo> SelectFolder(const Context& ctx, const std::string& name,
                                    bool keep_recent);
  // Selects the folder read-only, keeping its recent marks. Any failure
  // leaves nothing selected.
  Result<ImapMboxInfo> ExamineFolder(const Context& ctx,
                                     const std::string& name);
  Error SubscribeFolder(const Context& ctx, const std::string& name);
  Error UnsubscribeFolder(const Context& ctx, const std::string& name);
  Result<std::vector<FolderRecord>> ListFolders(const Context& ctx,
                                                const std::string& reference,
                                                const std::string& pattern);
  Result<std::vector<FolderRecord>> ListSubscribedFolders(
      const Context& ctx, const std::string& reference,
      const std::string& pattern);
  // The counters of `items` (upper-case STATUS item names); the others
  // stay 0.
  Result<ImapMboxInfo> FolderStatus(const Context& ctx, const std::string& name,
                                    const std::vector<std::string>& items);
  // The counters of `folder`, or of the selected folder when it is null.
  Result<ImapMboxInfo> getInfo(const Context& ctx,
                               std::shared_ptr<ImapFolder> folder,
                               bool keep_recent);
  // The storage's own folder list (no INBOX, storage order).
  Result<std::vector<std::string>> ListMboxFolders(const Context& ctx);
  Result<std::vector<vorntypes::RuleStruct>> GetParsedRules(const Context& ctx);
  Error SaveRules(const Context& ctx,
                  const std::vector<vorntypes::RuleStruct>& rules);

  // Where an appended message was stored: its folder's UIDVALIDITY and its
  // UID, 0 when that could not be read.
  struct AppendedUid {
    uint64_t Uidvalidity = 0;
    uint64_t Uid = 0;
  };
  // Message operations. APPEND reads the literal of `size` bytes from
  // `reader` after sending the continuation on `conn`; it answers the
  // selected folder's counters when the message went into it, and fills
  // `appended` when given.
  Result<std::optional<ImapMboxInfo>> AppendMessage(
      const Context& ctx, const std::string& name, const std::string& flags,
      const std::string& date, const std::string& size, net::Conn& conn,
      helpers::NetReader& reader, AppendedUid* appended = nullptr);
  Result<std::vector<uint64_t>> ExpungeMessages(const Context& ctx);
  Result<std::shared_ptr<vorntypes::ImapSearchIter>> Search(
      const Context& ctx, const std::string& charset,
      const std::string& criteria, bool uid);
  Result<std::shared_ptr<vorntypes::ImapFetchIter>> Fetch(
      const Context& ctx, const std::string& message_set,
      const std::string& items, bool uid);
  Result<std::shared_ptr<vorntypes::ImapStoreFlagsIter>> Store(
      const Context& ctx, const std::string& message_set,
      const std::string& operation, const std::string& flags, bool uid,
      bool silent);
  // Copies the set's messages into the folder `target`, all or none (see
  // ImapFolder::CopyTo); each UID of `named` (ascending) must be among
  // them.
  Error Copy(const Context& ctx, const std::string& message_set,
             const std::vector<uint64_t>& named, const std::string& target,
             bool uid);

  // Stores one message that the queue delivers to this mailbox as the
  // filtering rules decided: into the destination folder, then into each
  // copy folder, each copy with the added flags. Nothing is stored when the
  // state says so. Mail to the calendar address of a domain with calendars
  // goes to the calendar back end instead. The selection is untouched.
  Error Deliver(const Context& ctx, const vorntypes::DeliveryItem& item,
                const vorntypes::DeliveryState& state);
  // From BeginDeliveries to EndDeliveries, Deliver keeps the folders it
  // stores into open and batched (see ImapFolder::BeginBatch), and the
  // usage counts the bytes stored meanwhile, whose index rows wait. The
  // error of EndDeliveries is the first failed flush of a folder: the
  // messages delivered since BeginDeliveries may then not survive a crash.
  void BeginDeliveries();
  Error EndDeliveries(const Context& ctx);

  // Quotas, in kilobytes; a quota of 0 or less is no limit.
  Result<int64_t> GetQuota(const Context& ctx);
  // The bytes of INBOX and of every folder, summed, in whole kilobytes, as
  // each folder's index keeps them: files added or removed by hand in a
  // folder whose index has rows count from the next look at its files.
  Result<int64_t> MbUsage(const Context& ctx);
  // Whether the usage is at or above the quota.
  Result<bool> IsQuotaExceeded(const Context& ctx);
  // Whether the usage percentage (rounded down) is at or above the
  // notification threshold, and that percentage.
  Result<std::pair<bool, int64_t>> IsQuotaThresholdReached(const Context& ctx);
  // Both answers above from one reading of the usage, as a delivery asks
  // for them together. Without a quota, none is reached.
  struct QuotaStanding {
    bool thresholdReached = false;
    int64_t percent = 0;
    bool exceeded = false;
  };
  Result<QuotaStanding> GetQuotaStanding(const Context& ctx);
  // The notification threshold in percent.
  Result<int64_t> GetQuotaThreshold(const Context& ctx);
  Result<int64_t> getTrashAdditionalQuota(const Context& ctx);

  // Closes the selected folder unless it is the inbox handle, and clears
  // the selection.
  Error deselect();

  // The folder chosen by SELECT or EXAMINE; may be the very inbox handle.
  std::shared_ptr<ImapFolder> Selected;
  std::shared_ptr<ImapFolder> Inbox;
  std::string Lp;
  std::string Dom;

 private:
  friend Result<std::unique_ptr<MBox>> NewMBox(const Context& ctx,
                                               const std::string& email,
                                               bool to_store);
  MBox() = default;

  Result<std::vector<std::string>> listFolders();
  // The bytes of INBOX and of every folder, as MbUsage reads them.
  Result<int64_t> usageBytes();
  // INBOX or a name of `folders`.
  static bool exists(const std::string& name,
                     const std::vector<std::string>& folders);
  // ErrImapMailboxSharedFolderRoot when `name` is the domain's
  // shared-folder root.
  Error sharedRootTest(const Context& ctx, const std::string& name);
  Result<bool> isSystemFolder(const std::string& name);
  // The normalised, checked name of an existing folder.
  Result<std::string> existingName(const Context& ctx, const std::string& name,
                                   bool shared_root_test);
  // The inbox handle for INBOX, a newly opened folder otherwise.
  Result<std::shared_ptr<ImapFolder>> openFolder(const std::string& name);
  // The same, a new folder being opened only to store into.
  Result<std::shared_ptr<ImapFolder>> openFolderToStore(
      const std::string& name);
  // The same for a delivery, whose stores give way to a removal of the
  // folder (ImapFolder::GiveWayToRemovals).
  Result<std::shared_ptr<ImapFolder>> openFolderToDeliver(
      const std::string& name);
  // `folder`, the opening of `name`, or the answer that it is not there
  // when it failed for want of the folder.
  Result<std::shared_ptr<ImapFolder>> openedOrAbsent(
      const std::string& name, Result<std::shared_ptr<ImapFolder>> folder);
  // Closes a folder that openFolder opened; a failure is a debug line.
  void closeFolder(const Context& ctx, std::shared_ptr<ImapFolder>& folder);
  // The selection follows its folder to the new name `name` after a move
  // (see folders.cc).
  void followMove(const Context& ctx, const std::string& name,
                  uint64_t validity, bool read_only);
  Result<ImapMboxInfo> selectFolder(const Context& ctx, const std::string& name,
                                    bool keep_recent, bool read_only);
  Result<ImapMboxInfo> getStatusInfo(const Context& ctx, ImapFolder& folder,
                                     const std::vector<std::string>& items);
  // LIST and LSUB candidates: INBOX and the storage's folders that the
  // reference and pattern select, in storage order.
  static std::vector<std::string> filterFolders(
      const std::string& reference, const std::string& pattern,
      const std::vector<std::string>& folders, const std::string& sep);
  // Encoded special-folder name to role.
  Result<std::map<std::string, std::string>> specialUse();
  // APPEND after its name and quota checks.
  Result<std::optional<ImapMboxInfo>> appendTo(
      const Context& ctx, ImapFolder& target, const std::string& flags,
      const std::string& date, const std::string& size, net::Conn& conn,
      helpers::NetReader& reader, AppendedUid* appended);

  // Hands the first iCalendar attachment of a message to the calendar
  // address to the calendar back end of the recipient's domain.
  Error forwardIcsToCalendars(const Context& ctx,
                              const vorntypes::DeliveryItem& item);
  // Stores the message into the folder `name` ("INBOX" or a folder name).
  Error deliverTo(const Context& ctx, const std::string& name,
                  const vorntypes::DeliveryItem& item,
                  const std::vector<std::string>& flags);
  static Error storeMessage(ImapFolder& folder,
                            const vorntypes::DeliveryItem& item,
                            const std::vector<std::string>& flags);
  // The folder `name` opened for the running batch of deliveries.
  Result<std::shared_ptr<ImapFolder>> batchFolder(const Context& ctx,
                                                  const std::string& name);

  bool delivering_ = false;
  std::map<std::string, std::shared_ptr<ImapFolder>> batched_;
  int64_t batchBytes_ = 0;

  std::string email;
  std::shared_ptr<vorntypes::ImapSubscription> subscription;
  std::string pathSep;
};

}  // namespace vorn::mbox
