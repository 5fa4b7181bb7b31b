// CREATE, DELETE, RENAME, SUBSCRIBE and UNSUBSCRIBE.
#include "lib/helpers/folders.h"

#include <algorithm>

#include "lib/commerr/commerr.h"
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

// A renamed folder that was selected is selected again under its new name,
// read-only as before when EXAMINE chose it.
Error MBox::reselect(const std::string& name, bool read_only) {
  auto reopened = Inbox->GetFolder(name);
  if (!reopened) return commerr::Trace(reopened.error());
  if (Error err = (*reopened)->SetReadOnly(read_only)) {
    (*reopened)->Close();
    return commerr::Trace(err);
  }
  Selected = *reopened;
  return {};
}

Error MBox::AddFolder(const Context&, const std::string& name) {
  std::string normal = NormalizeFolderName(name);
  if (Error err = checkName(normal)) return err;
  std::vector<std::string> levels = SplitLevels(normal, pathSep);
  if (Error err = checkNewName(normal, levels)) return err;
  auto folders = listFolders();
  if (!folders) return folders.error();
  if (exists(normal, *folders)) return vornerrors::ErrImapMailboxNameExists;
  // Every level from the top, existing ones included; the storage's
  // AddFolder leaves an existing folder as it is.
  for (size_t i = 1; i <= levels.size(); ++i) {
    std::string path = JoinLevels(levels, i, pathSep);
    if (path == "INBOX") continue;
    if (Error err = Inbox->AddFolder(path)) return commerr::Trace(err);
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

  for (size_t i = 1; i < to_levels.size(); ++i) {
    std::string path = JoinLevels(to_levels, i, pathSep);
    if (path == "INBOX") continue;
    if (Error err = Inbox->AddFolder(path)) return commerr::Trace(err);
  }
  // The storage moves the folder and those below it as one. This
  // session's selection of any of them follows it to its new name once
  // the move is made; a refusal leaves it as it was.
  Error err = Inbox->RenameFolder(from, to);
  if (commerr::Is(err, vornerrors::ErrImapMailboxNameDoesNotExists) ||
      commerr::Is(err, vornerrors::ErrImapMailboxNameExists) ||
      commerr::Is(err, vornerrors::ErrImapMailboxIntoItself)) {
    return err;
  }
  if (err) return commerr::Trace(err);
  if (!Selected || Selected == Inbox) return {};
  const std::string name = Selected->GetName();
  if (name != from && !name.starts_with(from + pathSep)) return {};
  const bool read_only = Selected->IsReadOnly();
  if (Error err = deselect()) return err;
  return reselect(to + name.substr(from.size()), read_only);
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
