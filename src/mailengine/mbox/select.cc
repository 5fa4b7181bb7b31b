// SELECT, EXAMINE, STATUS and the folder counters.
#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox.h"
#include "plugins/mailstorage/mailstorage.h"

namespace vorn::mbox {

Result<ImapMboxInfo> MBox::SelectFolder(const Context& ctx,
                                        const std::string& name,
                                        bool keep_recent) {
  return selectFolder(ctx, name, keep_recent, false);
}

Result<ImapMboxInfo> MBox::ExamineFolder(const Context& ctx,
                                         const std::string& name) {
  // The first flag keeps the recent marks for the next SELECT, the second opens the folder read
  // only.
  return selectFolder(ctx, name, true, true);
}

// A SELECT or EXAMINE that fails leaves no folder selected, so the previous
// selection ends before anything else.
Result<ImapMboxInfo> MBox::selectFolder(const Context& ctx,
                                        const std::string& name,
                                        bool keep_recent, bool read_only) {
  // A failing deselect ends the call here, before the new name is even looked up.
  if (Error err = deselect()) return commerr::Fail(err);
  auto normal = existingName(ctx, name, true);
  if (!normal) return commerr::Fail(normal.error());
  auto folder = openFolder(*normal);
  if (!folder) return commerr::Fail(folder.error());
  // Set before the steps that can still fail, because getInfo is given Selected and the deselect
  // at the end has to find the folder there to undo the selection.
  Selected = *folder;
  Error err = Selected->SetReadOnly(read_only);
  if (!err) {
    auto info = getInfo(ctx, Selected, keep_recent);
    // The one successful way out: Selected stays set for the commands that follow.
    if (info) return info;
    err = info.error();
  }
  // An error from this clean-up only goes to the journal; the caller gets the one that made the
  // selection fail.
  if (Error closed = deselect()) journal::Debug(ctx, closed);
  return commerr::Fail(commerr::Trace(err));
}

Result<ImapMboxInfo> MBox::getInfo(const Context&,
                                   std::shared_ptr<ImapFolder> folder,
                                   bool keep_recent) {
  // A null folder stands for the selected one. When nothing is selected either, the call fails
  // instead of reaching through a null pointer.
  if (!folder) folder = Selected;
  if (!folder) return commerr::Fail(commerr::Trace(ErrNoFolderSelected));
  // The counters tell of files that other programs placed or removed.
  if (Error err = folder->Reconcile())
    return commerr::Fail(commerr::Trace(err));
  ImapMboxInfo info;
  auto validity = folder->GetUidValidity();
  if (!validity) return commerr::Fail(commerr::Trace(validity.error()));
  info.Uidvalidity = *validity;
  auto exists = folder->GetCurrentMsgCount();
  if (!exists) return commerr::Fail(commerr::Trace(exists.error()));
  info.Exists = *exists;
  auto next = folder->GetUidNext();
  if (!next) return commerr::Fail(commerr::Trace(next.error()));
  info.Uidnext = *next;
  // Here Unseen is the number of the first unseen message, while getStatusInfo puts the count of
  // unseen messages into the same field.
  auto unseen = folder->GetFirstUnseenNum();
  if (!unseen) return commerr::Fail(commerr::Trace(unseen.error()));
  info.Unseen = *unseen;
  // Comes last because it may clear the recent marks when keep_recent is false: if an earlier
  // counter fails, the marks are still there for the next SELECT.
  auto recent = folder->CheckRecent(keep_recent);
  if (!recent) return commerr::Fail(commerr::Trace(recent.error()));
  // The recent list may name files that are no message (yet): no more
  // messages are recent than exist.
  info.Recent = std::min(*recent, info.Exists);
  return info;
}

// Opens the folder for this one call and leaves Selected alone, so a client can ask about another
// folder without losing its selection.
Result<ImapMboxInfo> MBox::FolderStatus(const Context& ctx,
                                        const std::string& name,
                                        const std::vector<std::string>& items) {
  auto normal = existingName(ctx, name, true);
  if (!normal) return commerr::Fail(normal.error());
  auto folder = openFolder(*normal);
  if (!folder) return commerr::Fail(folder.error());
  auto info = getStatusInfo(ctx, **folder, items);
  // Runs whether or not the counters could be read; info holds either the values or the error and
  // is returned after the close.
  closeFolder(ctx, *folder);
  return info;
}

// Fills only the fields that the items name; the others keep their initial values. Unlike getInfo
// it does not call Reconcile itself.
Result<ImapMboxInfo> MBox::getStatusInfo(
    const Context& ctx, ImapFolder& folder,
    const std::vector<std::string>& items) {
  ImapMboxInfo info;
  // Turns each counter's result into one error to test: on success the field is set and the
  // returned error is empty, on failure the field is left as it was.
  auto take = [](Result<uint64_t> value, uint64_t& field) -> Error {
    if (!value) return commerr::Trace(value.error());
    field = *value;
    return {};
  };
  // Items are compared exactly, in upper case. An unknown one matches no branch, leaves err empty
  // and is passed over without an error.
  for (const std::string& item : items) {
    Error err;
    if (item == "MESSAGES") {
      err = take(folder.GetCurrentMsgCount(), info.Exists);
    } else if (item == "RECENT") {
      // STATUS never clears the recent marks; no more messages are recent
      // than exist.
      err = take(folder.CheckRecent(true), info.Recent);
      // Held in a local variable so that asking for RECENT alone does not fill Exists. With 5
      // recent names and 3 messages, Recent becomes 3. If either call fails, the value set below
      // is dropped with the error.
      uint64_t count = 0;
      if (!err) err = take(folder.GetCurrentMsgCount(), count);
      info.Recent = std::min(info.Recent, count);
    } else if (item == "UIDNEXT") {
      err = take(folder.GetUidNext(), info.Uidnext);
    } else if (item == "UIDVALIDITY") {
      err = take(folder.GetUidValidity(), info.Uidvalidity);
    } else if (item == "UNSEEN") {
      err = take(folder.GetUnseenCount(), info.Unseen);
    } else if (item == "DELETED") {
      // The one counter not taken from the folder object: it is looked up by Lp, Dom and the
      // folder's name.
      err = take(mailstorage::GetDelMsgCount(ctx, Lp, Dom, folder.GetName()),
                 info.Deleted);
    } else if (item == "SIZE") {
      // GetUsage returns a signed number of bytes, which take does not accept, so the error is
      // handled here and the value cast.
      auto usage = folder.GetUsage();
      if (!usage) {
        err = commerr::Trace(usage.error());
      } else {
        info.Size = static_cast<uint64_t>(*usage);
      }
    }
    // The first item that fails ends the call, and the counters already read are not returned.
    if (err) return commerr::Fail(err);
  }
  return info;
}

}  // namespace vorn::mbox
