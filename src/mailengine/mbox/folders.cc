// CREATE, DELETE, RENAME, SUBSCRIBE and UNSUBSCRIBE.
#include "lib/helpers/folders.h"

#include <algorithm>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox.h"
#include "mailengine/mbox/names.h"

namespace vorn::mbox {
namespace {

// A name to create must have a text at every level: an empty level would
// make the storage open its own inbox directory, or a folder whose name
// ends in the separator. It must be the modified UTF-7 that clients decode
// and hold no wildcard, or no client could name it in LIST.
Error checkNewName(std::string_view name,
                   const std::vector<std::string>& levels) {
  for (const std::string& level : levels) {
    if (level.empty()) return vornerrors::ErrImapMailboxInvalidName;
  }
  if (name.find_first_of("%*") != std::string_view::npos ||
      helpers::FromImap4Utf7(name).empty()) {
    return vornerrors::ErrImapMailboxBadNewName;
  }
  return {};
}

}  // namespace

// The selected folder followed to `name`, its new name after a move: the
// folder found there must be the one selected, whose UIDVALIDITY was
// `validity`. One that is not there by then, or is another folder (another
// session moved the selected one on, and maybe made a new one in its
// place), is gone for this session: the selection stays on the folder that
// is no more, and the session ends as for any other removal.
void MBox::followMove(const Context& ctx, const std::string& name,
                      uint64_t validity, bool read_only) {
  auto reopened = Inbox->GetFolder(name);
  Error err;
  if (!reopened) {
    err = commerr::Trace(reopened.error());
  } else if (auto now = (*reopened)->GetUidValidity(); !now) {
    err = commerr::Trace(now.error());
  } else if (*now != validity) {
    err = commerr::New("another folder has the moved folder's name: " + name);
  } else {
    err = (*reopened)->SetReadOnly(read_only);
  }
  if (err) {
    journal::Debug(ctx, err);
    if (reopened) {
      if (Error closed = (*reopened)->Close()) journal::Debug(ctx, closed);
    }
    return;
  }
  std::shared_ptr<ImapFolder> previous = std::exchange(Selected, *reopened);
  if (Error closed = previous->Close()) journal::Debug(ctx, closed);
}

Error MBox::AddFolder(const Context&, const std::string& name) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return err;
  std::vector<std::string> levels = SplitLevels(normal, pathSep);
  if (Error err = checkNewName(normal, levels)) return err;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (exists(normal, *folders)) return vornerrors::ErrImapMailboxNameExists;
  // The storage makes the missing parents with the folder, and looks again
  // whether the name is taken, under the holds that a RENAME or DELETE of
  // any of them takes, so that none of them moves or removes a parent
  // meanwhile.
  if (Error err = Inbox->AddFolder(normal)) {
    if (commerr::Is(err, vornerrors::ErrImapMailboxNameExists)) return err;
    return commerr::Trace(err);
  }
  return {};
}

Error MBox::RemoveFolder(const Context& ctx, const std::string& name) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return err;
  // The inbox is no folder of the storage's list, but it is protected all
  // the same: a client told that it does not exist would try to make it.
  if (normal == "INBOX") return vornerrors::ErrImapMailboxSystemFolder;
  auto system = isSystemFolder(normal);
  if (!system) return system.error();
  if (*system) return vornerrors::ErrImapMailboxSystemFolder;
  if (Error err = sharedRootTest(ctx, normal)) return err;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (!exists(normal, *folders)) {
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  std::string below = normal + pathSep;
  std::string inside = pathSep + normal + pathSep;
  for (const std::string& other : *folders) {
    if (other.starts_with(below) || other.find(inside) != std::string::npos) {
      return vornerrors::ErrImapMailboxHasSubfolder;
    }
  }
  // A folder that holds messages is refused before this session's own
  // selection of it ends; the storage decides again once no store into
  // the folder runs.
  auto folder = openFolder(normal);
  if (!folder) return folder.error();
  auto count = (*folder)->GetCurrentMsgCount();
  Error closed = (*folder)->Close();
  if (!count) return commerr::Trace(count.error());
  if (closed) return commerr::Trace(closed);
  if (*count != 0) return vornerrors::ErrImapMailboxNotEmpty;
  // This session's selection of the folder ends only once the storage has
  // removed it: a refusal leaves it selected.
  Error err = Inbox->RemoveFolder(normal);
  if (commerr::Is(err, vornerrors::ErrImapMailboxNotEmpty)) return err;
  if (err) return commerr::Trace(err);
  if (Selected && Selected->GetName() == normal) return deselect();
  return {};
}

Error MBox::RenameFolder(const Context& ctx, const std::string& old_name,
                         const std::string& new_name) {
  std::string from = NormalizeFolderName(old_name);
  std::string to = NormalizeFolderName(new_name);
  if (Error err = checkName(from)) return err;
  if (Error err = checkName(to)) return err;
  std::vector<std::string> to_levels = SplitLevels(to, pathSep);
  if (Error err = checkNewName(to, to_levels)) return err;
  if (Error err = sharedRootTest(ctx, from)) return err;
  if (Error err = sharedRootTest(ctx, to)) return err;
  auto system = isSystemFolder(from);
  if (!system) return system.error();
  if (*system) return vornerrors::ErrImapMailboxSystemFolder;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (std::find(folders->begin(), folders->end(), from) == folders->end()) {
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  // A folder moved below itself would take along the parents made for its
  // new name.
  if (to.starts_with(from + pathSep)) {
    return vornerrors::ErrImapMailboxIntoItself;
  }
  if (exists(to, *folders) || to == from) {
    return vornerrors::ErrImapMailboxNameExists;
  }

  // This session's selection of a folder of the tree follows it to its
  // new name once the move is made; a refusal leaves it as it was.
  std::string selected;
  uint64_t validity = 0;
  if (Selected && Selected != Inbox) {
    std::string name = Selected->GetName();
    if (name == from || name.starts_with(from + pathSep)) {
      auto now = Selected->GetUidValidity();
      if (!now) return commerr::Trace(now.error());
      selected = std::move(name);
      validity = *now;
    }
  }
  // The storage makes the new name's missing parents and moves the folder
  // and those below it as one; a refusal leaves neither.
  Error err = Inbox->RenameFolder(from, to);
  if (commerr::Is(err, vornerrors::ErrImapMailboxNameDoesNotExists) ||
      commerr::Is(err, vornerrors::ErrImapMailboxNameExists) ||
      commerr::Is(err, vornerrors::ErrImapMailboxIntoItself)) {
    return err;
  }
  if (err) return commerr::Trace(err);
  // The answer is the move's, whatever becomes of the selection.
  if (!selected.empty()) {
    followMove(ctx, to + selected.substr(from.size()), validity,
               Selected->IsReadOnly());
  }
  return {};
}

Error MBox::SubscribeFolder(const Context& ctx, const std::string& name) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return err;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (!exists(normal, *folders)) {
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  auto subscribed = subscription->Subscribed(ctx);
  if (!subscribed) return commerr::Trace(subscribed.error());
  if (std::find(subscribed->begin(), subscribed->end(), normal) !=
      subscribed->end()) {
    return vornerrors::ErrImapMailboxAlreadySubscribed;
  }
  if (Error err = subscription->Subscribe(ctx, normal)) {
    return commerr::Trace(err);
  }
  return {};
}

Error MBox::UnsubscribeFolder(const Context& ctx, const std::string& name) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return err;
  auto system = isSystemFolder(normal);
  if (!system) return system.error();
  if (*system) return vornerrors::ErrImapMailboxSystemFolder;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (!exists(normal, *folders)) {
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  auto subscribed = subscription->Subscribed(ctx);
  if (!subscribed) return commerr::Trace(subscribed.error());
  if (std::find(subscribed->begin(), subscribed->end(), normal) ==
      subscribed->end()) {
    return vornerrors::ErrImapMailboxNotSubscribed;
  }
  if (Error err = subscription->Unsubscribe(ctx, normal)) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::mbox
