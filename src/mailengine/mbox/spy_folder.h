// Test doubles over real storage objects: a folder that hands on every
// call to the folder it wraps, and whose new message buffers record the
// size of each write and can be made to fail, or not to be made; a counted and
// a failing Close of the inbox; a failing folder list; a record of the
// folder-tree calls; a folder removed (and maybe made again) between its
// lookup and its opening.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/imap.h"

namespace vorn::mbox {

using vorntypes::ImapFolder;
using vorntypes::MessageReaderWriter;

// What the doubles of one mailbox record and how they fail.
struct SpyState {
  // A write that is made to fail is listed too, as its size is noted before the decision.
  std::vector<size_t> writes;  // sizes of the buffer writes, in order
  // Counted over all buffers that share this state, not per buffer. Just that one write fails;
  // those after it go through again.
  size_t fail_write = 0;       // the n-th write (from 1) fails; 0: none
  int fail_new_buffer = 0;     // no new message buffer, for this errno; 0: none
  bool fail_inbox_close = false;
  int inbox_closes = 0;     // Close calls on the inbox
  bool fail_list = false;   // ListFolders and HasFolder fail with ErrSpyDisk
  bool fail_fetch = false;  // GetFetchIter fails with ErrSpyDisk
  std::vector<std::string> searches;  // criteria handed to GetSearchIter
  // "AddFolder(A)", "RenameFolder(A,B)", "RemoveFolder(A)" on the inbox.
  std::vector<std::string> tree;
  // A folder that another session removes just before the inbox opens it,
  // and makes again as a new folder when `made_again` is set.
  std::string removed_before_open;
  // Has an effect only together with removed_before_open.
  bool made_again = false;
};

// Being inline, each of these errors is one object for all source files that include the header,
// so a test compares with the same error that the doubles return.
inline const commerr::Error ErrSpyDisk = commerr::New("disk full");
inline const commerr::Error ErrSpyClose = commerr::New("close failed");

// Stands in for a new message buffer. Write is the only call that does more than hand on, so
// whatever reaches the inner buffer is really stored.
class SpyBuffer final : public MessageReaderWriter {
 public:
  SpyBuffer(std::shared_ptr<MessageReaderWriter> inner,
            std::shared_ptr<SpyState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}
  commerr::Error Close() override { return inner_->Close(); }
  commerr::Error Destroy() override { return inner_->Destroy(); }
  std::string FileName() override { return inner_->FileName(); }
  std::vector<std::string> GetFlags() override { return inner_->GetFlags(); }
  std::string Name() override { return inner_->Name(); }
  vorntypes::Params& GetParams() override { return inner_->GetParams(); }
  commerr::Error ReOpen() override { return inner_->ReOpen(); }
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    return inner_->Read(buffer);
  }
  commerr::Result<std::string> ReadAll() override { return inner_->ReadAll(); }
  commerr::Result<int64_t> Seek(int64_t offset, int origin) override {
    return inner_->Seek(offset, origin);
  }
  void SetFlags(std::vector<std::string> flags) override {
    inner_->SetFlags(std::move(flags));
  }
  commerr::Result<int64_t> Size() override { return inner_->Size(); }
  commerr::Error Sync() override { return inner_->Sync(); }
  commerr::Result<size_t> Write(std::span<const char> data) override {
    state_->writes.push_back(data.size());
    // With fail_write at 2, the first write is stored, the second returns ErrSpyDisk without
    // reaching the inner buffer, and a third is stored again. The list has at least one entry by
    // now, so a fail_write of 0 never matches.
    if (state_->writes.size() == state_->fail_write) {
      return commerr::Fail(ErrSpyDisk);
    }
    return inner_->Write(data);
  }

  // Public because SpyFolder takes the inner buffer out again when the message is added.
  std::shared_ptr<MessageReaderWriter> inner_;

 private:
  std::shared_ptr<SpyState> state_;
};

// Wraps a storage folder, and wraps in turn the folders and new message buffers obtained through
// it, so that one SpyState sees the whole mailbox. A method added to ImapFolder needs its
// forwarding here as well.
class SpyFolder final : public ImapFolder {
 public:
  // The inbox flag matters to Close alone: it picks the one folder whose closes are counted and
  // can be made to fail.
  SpyFolder(std::shared_ptr<ImapFolder> inner, std::shared_ptr<SpyState> state,
            bool inbox)
      : inner_(std::move(inner)), state_(std::move(state)), inbox_(inbox) {}

  commerr::Error AddFolder(const std::string& name) override {
    // Noted before the call, so the record also holds attempts that the storage refuses. The same
    // goes for RemoveFolder and RenameFolder.
    state_->tree.push_back("AddFolder(" + name + ")");
    return inner_->AddFolder(name);
  }
  // The storage gets its own buffer back.
  commerr::Result<std::string> AddMsg(std::shared_ptr<MessageReaderWriter> msg,
                                      vorntypes::Time date) override {
    // The cast gives null for a buffer that is not a SpyBuffer, and such a buffer is passed on as
    // it came.
    auto* spy = dynamic_cast<SpyBuffer*>(msg.get());
    return inner_->AddMsg(spy ? spy->inner_ : msg, date);
  }
  commerr::Result<std::string> AddMsgOnce(
      std::shared_ptr<MessageReaderWriter> msg, vorntypes::Time date,
      const std::string& mid) override {
    // Unwrapped as in AddMsg; both ways of storing a message need it.
    auto* spy = dynamic_cast<SpyBuffer*>(msg.get());
    return inner_->AddMsgOnce(spy ? spy->inner_ : msg, date, mid);
  }
  commerr::Error BeginBatch() override { return inner_->BeginBatch(); }
  void GiveWayToRemovals() override { inner_->GiveWayToRemovals(); }
  commerr::Error EndBatch() override { return inner_->EndBatch(); }
  commerr::Error EndWholeBatch(bool keep) override {
    return inner_->EndWholeBatch(keep);
  }
  commerr::Result<uint64_t> CheckRecent(bool keep) override {
    return inner_->CheckRecent(keep);
  }
  commerr::Error Close() override {
    // The real folder is closed first even when a failure is wanted, so a test of a failing close
    // leaves no inner folder open. ErrSpyClose then takes the place of whatever the inner Close
    // returned.
    commerr::Error err = inner_->Close();
    // Counts each call, including a repeated one and one that fails, so a test can tell a missing
    // close from a double one.
    if (inbox_) ++state_->inbox_closes;
    if (inbox_ && state_->fail_inbox_close) return ErrSpyClose;
    return err;
  }
  commerr::Error CopyTo(const std::string& set,
                        const std::vector<uint64_t>& named, int64_t quota,
                        int64_t usage, int64_t trash,
                        std::shared_ptr<ImapFolder> dest, bool uid) override {
    // The destination comes from this double's own GetFolder and is usually wrapped too. The
    // storage is handed its own folder object, or dest itself when it is no SpyFolder.
    auto* spy = dynamic_cast<SpyFolder*>(dest.get());
    return inner_->CopyTo(set, named, quota, usage, trash,
                          spy ? spy->inner_ : dest, uid);
  }
  commerr::Result<std::vector<std::string>> ExistingFlags() override {
    return inner_->ExistingFlags();
  }
  commerr::Result<bool> TakesNewKeywords() override {
    return inner_->TakesNewKeywords();
  }
  commerr::Result<std::vector<uint64_t>> ExpungeReturnNums() override {
    return inner_->ExpungeReturnNums();
  }
  commerr::Result<uint64_t> GetCurrentMsgCount() override {
    return inner_->GetCurrentMsgCount();
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapFetchIter>> GetFetchIter(
      const std::string& set, const std::string& items, bool uid) override {
    // Fails before the inner folder is asked, so no iterator is created.
    if (state_->fail_fetch) return commerr::Fail(ErrSpyDisk);
    return inner_->GetFetchIter(set, items, uid);
  }
  commerr::Result<uint64_t> GetFirstUnseenNum() override {
    return inner_->GetFirstUnseenNum();
  }
  commerr::Result<std::shared_ptr<ImapFolder>> GetFolder(
      const std::string& name) override {
    // Plays the other session at the last moment: the caller has already looked the name up, and
    // the folder goes before it is opened. The name is not cleared afterwards, so a further
    // GetFolder of it runs the removal again.
    if (name == state_->removed_before_open) {
      // Goes straight to the inner folder, so this removal and the AddFolder below do not show up
      // in the tree record, which keeps only the calls of the code under test.
      if (commerr::Error err = inner_->RemoveFolder(name)) {
        return commerr::Fail(err);
      }
      // When set, the open below finds a new, empty folder under the old name; otherwise it looks
      // for one that is gone.
      if (state_->made_again) {
        if (commerr::Error err = inner_->AddFolder(name)) {
          return commerr::Fail(err);
        }
      }
    }
    return spied(inner_->GetFolder(name));
  }
  commerr::Result<std::shared_ptr<ImapFolder>> GetFolderToStore(
      const std::string& name) override {
    // Only wraps the result: the removal staged in GetFolder does not happen on this way of
    // opening.
    return spied(inner_->GetFolderToStore(name));
  }
  commerr::Result<std::map<std::string, std::string>> GetIMAPDefaultFolders()
      override {
    return inner_->GetIMAPDefaultFolders();
  }
  commerr::Result<std::pair<std::string, std::string>> GetMsgBodystructure(
      const vorntypes::ImapMsgInfo& info) override {
    return inner_->GetMsgBodystructure(info);
  }
  commerr::Result<std::string> GetMsgEnvelopeFields(
      const vorntypes::ImapMsgInfo& info) override {
    return inner_->GetMsgEnvelopeFields(info);
  }
  commerr::Result<vorntypes::Time> GetMsgTime(
      const vorntypes::ImapMsgInfo& info) override {
    return inner_->GetMsgTime(info);
  }
  std::string GetName() override { return inner_->GetName(); }
  commerr::Result<std::vector<vorntypes::RuleStruct>> GetParsedRules()
      override {
    return inner_->GetParsedRules();
  }
  commerr::Result<std::shared_ptr<MessageReaderWriter>>
  GetReaderWriterForNewMessage() override {
    // The error is built from the errno given by the test, so the caller sees what a failed open
    // of the file would give. No inner buffer is made.
    if (state_->fail_new_buffer != 0) {
      return commerr::Fail(
          commerr::FromErrno("open tmp/new", state_->fail_new_buffer));
    }
    auto buffer = inner_->GetReaderWriterForNewMessage();
    // A genuine failure of the storage is handed on as it is; there is nothing to wrap.
    if (!buffer) return buffer;
    return std::shared_ptr<MessageReaderWriter>(
        std::make_shared<SpyBuffer>(*buffer, state_));
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapSearchIter>> GetSearchIter(
      const std::string& criteria, bool uid) override {
    // Noted before the search runs, so criteria that the storage rejects are recorded as well, in
    // the order of the calls.
    state_->searches.push_back(criteria);
    return inner_->GetSearchIter(criteria, uid);
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapStoreFlagsIter>> GetStoreIter(
      const std::string& set, const std::string& op, const std::string& flags,
      bool uid, bool silent) override {
    return inner_->GetStoreIter(set, op, flags, uid, silent);
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapSubscription>>
  GetSubscription() override {
    return inner_->GetSubscription();
  }
  commerr::Result<std::vector<std::string>> GetSystemFolders() override {
    return inner_->GetSystemFolders();
  }
  commerr::Result<uint64_t> MsgUid(const std::string& mid) override {
    return inner_->MsgUid(mid);
  }
  commerr::Result<uint64_t> GetUidNext() override {
    return inner_->GetUidNext();
  }
  commerr::Result<uint64_t> GetUidValidity() override {
    return inner_->GetUidValidity();
  }
  commerr::Result<uint64_t> GetUnseenCount() override {
    return inner_->GetUnseenCount();
  }
  commerr::Result<int64_t> GetUsage() override { return inner_->GetUsage(); }
  commerr::Result<int64_t> FolderUsage(const std::string& name) override {
    return inner_->FolderUsage(name);
  }
  commerr::Result<uint64_t> IndexVersion() override {
    return inner_->IndexVersion();
  }
  bool IsReadOnly() override { return inner_->IsReadOnly(); }
  bool IsRecovery() override { return inner_->IsRecovery(); }
  commerr::Error Reconcile() override { return inner_->Reconcile(); }
  commerr::Result<std::shared_ptr<const std::vector<uint64_t>>> Uids()
      override {
    return inner_->Uids();
  }
  bool Removed() override { return inner_->Removed(); }
  commerr::Result<std::vector<std::string>> ListFolders() override {
    // The same switch fails HasFolder, so a name lookup cannot succeed while the listing is
    // broken.
    if (state_->fail_list) return commerr::Fail(ErrSpyDisk);
    return inner_->ListFolders();
  }
  commerr::Result<bool> HasFolder(const std::string& name) override {
    if (state_->fail_list) return commerr::Fail(ErrSpyDisk);
    return inner_->HasFolder(name);
  }
  commerr::Error RemoveFolder(const std::string& name) override {
    state_->tree.push_back("RemoveFolder(" + name + ")");
    return inner_->RemoveFolder(name);
  }
  commerr::Error RenameFolder(const std::string& from,
                              const std::string& to) override {
    state_->tree.push_back("RenameFolder(" + from + "," + to + ")");
    return inner_->RenameFolder(from, to);
  }
  commerr::Error SaveRules(
      const std::vector<vorntypes::RuleStruct>& rules) override {
    return inner_->SaveRules(rules);
  }
  commerr::Error SetReadOnly(bool state) override {
    return inner_->SetReadOnly(state);
  }
  bool Shared() override { return inner_->Shared(); }

 private:
  // A folder the inner one opened, spied on with the same state.
  commerr::Result<std::shared_ptr<ImapFolder>> spied(
      commerr::Result<std::shared_ptr<ImapFolder>> folder) {
    // The error passes unchanged, and the null folder behind it is never dereferenced.
    if (!folder) return folder;
    // Passes false because a folder opened by name is not the mailbox's inbox object: its Close is
    // neither counted nor made to fail. Its own GetFolder wraps again, so folders opened from it
    // are spied on too.
    return std::shared_ptr<ImapFolder>(
        std::make_shared<SpyFolder>(*folder, state_, false));
  }

  // Shared ownership keeps the real folder alive as long as its double is.
  std::shared_ptr<ImapFolder> inner_;
  // Shared with the test, which can change the switches while the mailbox is in use and read the
  // records after the folders are gone.
  std::shared_ptr<SpyState> state_;
  bool inbox_;
};

}  // namespace vorn::mbox
