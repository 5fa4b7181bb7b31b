// The storage side of IMAP: an open folder, its iterators and message views.
// Sequence numbers and UIDs are unsigned; a message set is the IMAP
// sequence-set text; `uid` says whether numbers are UIDs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::vorntypes {

using context::Context;

class ImapFetchIter {
 public:
  virtual ~ImapFetchIter() = default;
  virtual Error Close(const Context& ctx) = 0;
  virtual bool Next(const Context& ctx) = 0;
  // The sequence number and the FETCH data items without parentheses; 0
  // for a message expunged meanwhile, which callers skip.
  virtual Result<std::pair<uint64_t, std::string>> Val(const Context& ctx) = 0;
};

class ImapSearchIter {
 public:
  virtual ~ImapSearchIter() = default;
  virtual Error Close(const Context& ctx) = 0;
  virtual bool Next(const Context& ctx) = 0;
  // A matching number (UID or sequence number); 0 is skipped by callers.
  virtual Result<uint64_t> Val(const Context& ctx) = 0;
};

class ImapStoreFlagsIter {
 public:
  virtual ~ImapStoreFlagsIter() = default;
  virtual Error Close(const Context& ctx) = 0;
  virtual bool Next(const Context& ctx) = 0;
  // The sequence number and the FETCH data items, empty when nothing is to
  // be sent; number 0 for a message expunged meanwhile, which callers skip.
  virtual Result<std::pair<uint64_t, std::string>> Val(const Context& ctx) = 0;
};

class ImapSubscription {
 public:
  virtual ~ImapSubscription() = default;
  virtual Error Close(const Context& ctx) = 0;
  virtual Error Subscribe(const Context& ctx, const std::string& folder) = 0;
  virtual Result<std::vector<std::string>> Subscribed(const Context& ctx) = 0;
  virtual Error Unsubscribe(const Context& ctx, const std::string& folder) = 0;
};

// A cursor over header fields.
class ImapMessageHeaderFields {
 public:
  virtual ~ImapMessageHeaderFields() = default;
  virtual std::string Key() = 0;
  // Moves to the next field; false when there is none.
  virtual bool Next() = 0;
  virtual Result<std::string> Raw() = 0;
  virtual Result<std::string> Text() = 0;
  virtual std::string Value() = 0;
};

class ImapMessageHeader {
 public:
  virtual ~ImapMessageHeader() = default;
  // The media type and its parameters.
  virtual Result<std::pair<std::string, std::map<std::string, std::string>>>
  ContentType() = 0;
  virtual std::shared_ptr<ImapMessageHeaderFields> FieldsByKey(
      const std::string& name) = 0;
  virtual std::string Get(const std::string& name) = 0;
  virtual std::shared_ptr<ImapMessageHeaderFields> GetFields() = 0;
  virtual Result<std::string> Text(const std::string& name) = 0;
};

class ImapMessageMultipartReader;

// A parsed message or body part.
class ImapMessage {
 public:
  virtual ~ImapMessage() = default;
  virtual Error Close() = 0;
  virtual std::string GetAsBytes() = 0;
  virtual Result<std::string> GetBody() = 0;
  // The body of a text entity decoded to UTF-8.
  virtual Result<std::string> GetDecodedText() = 0;
  // Whether it is a text entity: its media type is "text/...", or it names
  // a multipart that no boundary cuts into parts, whose body is one text.
  virtual bool IsText() = 0;
  virtual std::shared_ptr<ImapMessageHeader> GetHeader() = 0;
  virtual ImapMsgInfo GetInfo() = 0;
  virtual std::shared_ptr<ImapMessage> GetPartBySectionNum(
      const std::vector<int64_t>& section) = 0;
  // What the HEADER and TEXT sections of `section` read: the message
  // itself for the empty path, the message a message/rfc822 part carries,
  // or else the part itself; null when there is no such part, and for
  // part 1 of a message that is neither multipart nor message/rfc822.
  virtual std::shared_ptr<ImapMessage> GetMessageBySectionNum(
      const std::vector<int64_t>& section) {
    return GetPartBySectionNum(section);
  }
  // The bytes of the header besides its fields, as stored: the mbox
  // "From " line a message may begin with, and the empty line that ends
  // the header before a body (LF alone or CR LF). Each is empty when there
  // is none: a message or part of header fields alone, or whose header a
  // line of no field ends, has no empty line.
  virtual std::string HeaderLead() { return {}; }
  virtual std::string HeaderEndLine() { return "\r\n"; }
  virtual bool IsMultipart() = 0;
  // Null for a part that is not multipart.
  virtual std::shared_ptr<ImapMessageMultipartReader> MultipartReader() = 0;
  virtual Result<int64_t> SeekBody(int64_t offset, int origin) = 0;
  virtual void SetInfo(const ImapMsgInfo& info) = 0;
};

class ImapMessageMultipartReader {
 public:
  virtual ~ImapMessageMultipartReader() = default;
  // The next body part; commerr::ErrEOF after the last.
  virtual Result<std::shared_ptr<ImapMessage>> NextPart() = 0;
};

// One open folder of a user's mailbox.
class ImapFolder {
 public:
  virtual ~ImapFolder() = default;
  // Makes the mailbox's folder `name` with its missing parents, under the
  // holds that a RemoveFolder or RenameFolder of any of them takes:
  // vornerrors::ErrImapMailboxNameExists when the folder is there by then.
  // A refusal leaves no folder made.
  virtual Error AddFolder(const std::string& name) = 0;
  // Stores a message written through GetReaderWriterForNewMessage; answers
  // its unique name.
  virtual Result<std::string> AddMsg(std::shared_ptr<MessageReaderWriter> msg,
                                     Time internal_date) = 0;
  // Stores it like AddMsg, but under the unique name `mid`, which begins
  // with Unix seconds and holds no '/' or ':'. When the folder already
  // holds a message of that name the buffer is dropped instead: a store
  // repeated after a crash keeps the one copy the first one left.
  virtual Result<std::string> AddMsgOnce(
      std::shared_ptr<MessageReaderWriter> msg, Time internal_date,
      const std::string& mid) = 0;
  // From BeginBatch to EndBatch, AddMsg and AddMsgOnce hold a stored file
  // unflushed in tmp/, so that a batch's files flush together, and its
  // directory flush and rows are paid once: EndBatch flushes and moves the
  // files, flushes the directory, then writes the rows in one transaction.
  // Until it succeeds a stored file may vanish in a crash. A failed flush,
  // also of files held before a store, is its error (or the store's); a
  // failed row write only a debug line, since the files are the messages.
  // The folder is neither removed nor moved while a batch, or a store
  // outside one, runs: a folder that was before it begins fails it with
  // vornerrors::ErrImapMailboxNameDoesNotExists, having stored nothing.
  virtual Error BeginBatch() = 0;
  virtual Error EndBatch() = 0;
  // Makes this object's batches and stores give way to a removal or a
  // move of the folder that waits for the folder's writes to end, or runs:
  // they fail at once with vornerrors::ErrImapMailboxNameDoesNotExists, as
  // for a folder already gone, instead of waiting. A delivery's do, so
  // that no delivery waits on a client's command.
  virtual void GiveWayToRemovals() = 0;
  // Ends a batch whose messages stand or fall together: with `keep`, all
  // of them are stored, or, when anything fails, none; without, none.
  // Storing none takes back every file the batch put in tmp/ or cur/, and
  // any row a check of the folder gave one of them meanwhile.
  virtual Error EndWholeBatch(bool keep) = 0;
  // The UID of the stored message of unique name `mid`; 0 when the folder
  // holds none.
  virtual Result<uint64_t> MsgUid(const std::string& mid) = 0;
  virtual Result<uint64_t> CheckRecent(bool keep_recent) = 0;
  virtual Error Close() = 0;
  // Copies the messages of `message_set` (UIDs when `uid`, else sequence
  // numbers) into `dest` as one: all of them, or none when it answers an
  // error. Each UID of `named` (ascending) must be copied: one gone from
  // the folder is ErrImapMessageExpunged. The quota, the usage and the
  // trash allowance are bytes, a quota of 0 or less no limit: a set that
  // would take the usage to or past the quota is ErrImapUserQuotaExceeded,
  // unless `dest` is the trash and the usage stays below the allowance.
  virtual Error CopyTo(const std::string& message_set,
                       const std::vector<uint64_t>& named, int64_t quota,
                       int64_t usage, int64_t trash_allowance,
                       std::shared_ptr<ImapFolder> dest, bool uid) = 0;
  virtual Result<std::vector<std::string>> ExistingFlags() = 0;
  virtual Result<std::vector<uint64_t>> ExpungeReturnNums() = 0;
  virtual Result<uint64_t> GetCurrentMsgCount() = 0;
  virtual Result<std::shared_ptr<ImapFetchIter>> GetFetchIter(
      const std::string& message_set, const std::string& items, bool uid) = 0;
  virtual Result<uint64_t> GetFirstUnseenNum() = 0;
  virtual Result<std::shared_ptr<ImapFolder>> GetFolder(
      const std::string& name) = 0;
  // The folder `name` opened only to store messages into: it reads none of
  // its messages until asked for them.
  virtual Result<std::shared_ptr<ImapFolder>> GetFolderToStore(
      const std::string& name) = 0;
  // Role to folder name.
  virtual Result<std::map<std::string, std::string>>
  GetIMAPDefaultFolders() = 0;
  // The BODY and BODYSTRUCTURE texts.
  virtual Result<std::pair<std::string, std::string>> GetMsgBodystructure(
      const ImapMsgInfo& info) = 0;
  virtual Result<std::string> GetMsgEnvelopeFields(const ImapMsgInfo& info) = 0;
  virtual Result<Time> GetMsgTime(const ImapMsgInfo& info) = 0;
  virtual std::string GetName() = 0;
  virtual Result<std::vector<RuleStruct>> GetParsedRules() = 0;
  virtual Result<std::shared_ptr<MessageReaderWriter>>
  GetReaderWriterForNewMessage() = 0;
  virtual Result<std::shared_ptr<ImapSearchIter>> GetSearchIter(
      const std::string& criteria, bool uid) = 0;
  // Fails, having changed no message, when the flags to add or set name
  // keywords new to the folder that it cannot keep: with
  // vornerrors::ErrImapNoNewKeywords when it has no room for them all,
  // with the write's error (a full disk's errno) when storing them fails.
  virtual Result<std::shared_ptr<ImapStoreFlagsIter>> GetStoreIter(
      const std::string& message_set, const std::string& operation,
      const std::string& flags, bool uid, bool silent) = 0;
  // Whether the folder has room for a keyword it does not know yet.
  virtual Result<bool> TakesNewKeywords() = 0;
  virtual Result<std::shared_ptr<ImapSubscription>> GetSubscription() = 0;
  virtual Result<std::vector<std::string>> GetSystemFolders() = 0;
  virtual Result<uint64_t> GetUidNext() = 0;
  // The UIDs of the folder's messages in ascending order. The list never
  // changes and may be shared with the folder's other users, so that
  // taking it costs no copy.
  virtual Result<std::shared_ptr<const std::vector<uint64_t>>> Uids() = 0;
  virtual Result<uint64_t> GetUidValidity() = 0;
  virtual Result<uint64_t> GetUnseenCount() = 0;
  virtual Result<int64_t> GetUsage() = 0;
  // The usage (as GetUsage) of the mailbox's folder `name`, read without
  // making anything: a folder removed or renamed meanwhile counts as empty.
  virtual Result<int64_t> FolderUsage(const std::string& name) = 0;
  // A number that changes whenever messages were added to or removed from
  // the folder's index, by anyone. It lets a caller skip reading the folder
  // again while nothing happened.
  virtual Result<uint64_t> IndexVersion() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsRecovery() = 0;
  // Gives back the memory the folder keeps only for speed (what it read of
  // its index), to be read again when needed; called while the folder's
  // user waits for its client.
  virtual void ReleaseMemory() {}
  // The check between commands: brings the folder's index in line with its
  // message files (files placed or removed by other programs, or left by a
  // crash), so that IndexVersion and the counters tell of them.
  virtual Error Reconcile() { return {}; }
  // Calls `each` with the UID and the flag names (blank-separated, as a
  // FLAGS list holds them) of every message whose flags changed since the
  // folder was opened, or since KnowFlags or this was last called, as the
  // last check (Reconcile) found them. Changes that the folder's user made
  // through this object and whose outcome it heard of are left out.
  virtual Error FlagUpdates(
      const std::function<void(uint64_t uid, std::string_view names)>& each) {
    (void)each;
    return {};
  }
  // The flags as the last check found them count as known: FlagUpdates
  // tells only of later changes.
  virtual void KnowFlags() {}
  // Closes what the folder holds open only to be quick (its index
  // connection) while its user waits long for its client; Resume takes it
  // up again, and must come before the folder's next use.
  virtual void Suspend() {}
  virtual Error Resume() { return {}; }
  // Whether the folder this object opened has been removed or moved away
  // since: another folder may have its name now, which this object never
  // serves.
  virtual bool Removed() { return false; }
  virtual Result<std::vector<std::string>> ListFolders() = 0;
  // Whether ListFolders holds `name`, most often found without the list.
  virtual Result<bool> HasFolder(const std::string& name) = 0;
  // Removes the mailbox's folder `name` once no store into it runs, unless
  // it then holds a message (vornerrors::ErrImapMailboxNotEmpty) or a
  // folder is below it (vornerrors::ErrImapMailboxHasSubfolder). A folder
  // that is not there counts as removed.
  virtual Error RemoveFolder(const std::string& name) = 0;
  // Moves the mailbox's folder `old_name` and every folder below it to
  // `new_name` as one, making the missing folders above `new_name`, once
  // no store into any of them runs:
  // vornerrors::ErrImapMailboxNameDoesNotExists when the folder is not
  // there by then, vornerrors::ErrImapMailboxNameExists when any of the
  // new names is taken. A refusal moves nothing and leaves no folder made.
  virtual Error RenameFolder(const std::string& old_name,
                             const std::string& new_name) = 0;
  virtual Error SaveRules(const std::vector<RuleStruct>& rules) = 0;
  virtual Error SetReadOnly(bool state) = 0;
  virtual bool Shared() = 0;
};

}  // namespace vorn::vorntypes
