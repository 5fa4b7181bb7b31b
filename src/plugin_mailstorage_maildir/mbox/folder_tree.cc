// The folders of a mailbox: opening the inbox, listing, creating, renaming
// and removing folders, and the default folders of the domain.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/folders.h"
#include "lib/helpers/paths.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_use.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/mailboxes.h"
#include "plugin_mailstorage_maildir/tools/tools.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace fs = std::filesystem;
using commerr::Error;
using commerr::Result;

// How many times a folder's removal walks its tree while entries come or go
// under it.
constexpr int kRemovalWalks = 5;

std::string folder::inboxDir() const {
  return inbox_ ? path_ : helpers::CleanPath(path_ + "/..");
}

std::string folder::folderDir(const std::string& name) const {
  return inboxDir() + "/" + std::string(IMAPPathSep) + name;
}

Result<std::vector<std::string>> folder::ListFolders() {
  std::string dir = inboxDir();
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!name.starts_with(IMAPPathSep) || !it->is_directory(type_ec)) continue;
    size_t start = name.find_first_not_of(IMAPPathSep);
    names.push_back(start == std::string::npos ? "" : name.substr(start));
  }
  if (ec)
    return commerr::Fail(commerr::Trace(commerr::FromErrno(dir, ec.value())));
  std::sort(names.begin(), names.end());
  return names;
}

// A folder is nearly always asked for by its plain name, whose directory
// one stat finds. Any other answer comes from the list, so that the two
// never disagree: a name a path would read otherwise (one holding "/" or
// NUL), or one whose directory has more leading dots.
Result<bool> folder::HasFolder(const std::string& name) {
  if (!name.empty() && !name.starts_with(IMAPPathSep) &&
      name.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
    struct stat st;
    if (::stat(folderDir(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return true;
    }
  }
  auto names = ListFolders();
  if (!names) return commerr::Fail(names.error());
  return std::find(names->begin(), names->end(), name) != names->end();
}

Result<std::shared_ptr<vorntypes::ImapFolder>> folder::openFolder(
    const std::string& name, bool check, folderOpening how) {
  auto f = NewFolder(ctx_, folderDir(name), name, domain_, check, how);
  if (!f) return commerr::Fail(commerr::Trace(f.error()));
  (*f)->sdbPluginRoot_ = sdbPluginRoot_;
  return std::shared_ptr<vorntypes::ImapFolder>(*f);
}

// A folder that another session removed or renamed meanwhile is not made
// again under its old name.
Result<std::shared_ptr<vorntypes::ImapFolder>> folder::GetFolder(
    const std::string& name) {
  return openFolder(name, true, folderOpening::kInside);
}

// Nothing that a store writes or answers comes from the check: the next
// reader of the folder runs it, and finds the stored file with its row. A
// store never makes the folder's own directory: one that another session
// removed or moved away is not made again under that name.
Result<std::shared_ptr<vorntypes::ImapFolder>> folder::GetFolderToStore(
    const std::string& name) {
  return openFolder(name, false, folderOpening::kInside);
}

namespace {

// The folder directories that an AddFolder of this process is making, and
// undoing when it fails: a second AddFolder of the same name waits, so that
// it never takes for its own a directory that the first then removes.
class makingFolder {
 public:
  explicit makingFolder(std::string dir) : dir_(std::move(dir)) {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [&] { return !dirs_.contains(dir_); });
    dirs_.insert(dir_);
  }
  ~makingFolder() {
    {
      std::lock_guard lock(mu_);
      dirs_.erase(dir_);
    }
    ended_.notify_all();
  }
  makingFolder(const makingFolder&) = delete;
  makingFolder& operator=(const makingFolder&) = delete;

 private:
  static inline std::mutex mu_;
  static inline std::condition_variable ended_;
  static inline std::set<std::string> dirs_;
  const std::string dir_;
};

// Takes back the folder directory `dir`, which a failed AddFolder made
// itself, so that the name stays free. Only what is empty goes: a delivery
// or an opening of the folder may have used the directory the moment it
// was there, and what they put in it stays, and with it the directory.
// While another object of this process holds the index open, the folder
// stays whole, a valid empty folder: its connection would make the index's
// log anew in the directory. tmp/, new/ and cur/ go in the order a message
// passes them; once all are gone, no message of the index is left, and the
// index goes too. Needs no descriptor: a shortage of them is what most
// often fails the making. A move that made the folder for a parent of its
// new name takes it back `within` its own removal, which names it.
void unmakeFolder(const context::Context& ctx, const std::string& dir,
                  const folderRemoval* within = nullptr) {
  // No connection may be opened, nor an idle one keep the index, meanwhile.
  std::unique_ptr<folderRemoval> removal = folderRemoval::ifUnused(dir, within);
  if (!removal) {
    journal::Debug(ctx, "folder in use, left made: " + dir);
    return;
  }
  removal->takeApart();
  [&] {
    for (std::string_view part : {"/tmp", "/new", "/cur"}) {
      const std::string path = dir + std::string(part);
      if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        journal::Debug(ctx, commerr::FromErrno("rmdir " + path, errno));
        return;
      }
    }
    const std::string index = indexPath(dir);
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      ::unlink((index + std::string(suffix)).c_str());
    }
    if (::rmdir(dir.c_str()) != 0) {
      journal::Debug(ctx, commerr::FromErrno("rmdir " + dir, errno));
    }
  }();
}

// Makes the folder `name` in its directory `dir`, unless it is there: a
// failure takes back what the call made (see unmakeFolder). Answers
// whether it made the directory.
Result<bool> makeFolder(const context::Context& ctx, const std::string& dir,
                        const std::string& name, const std::string& domain,
                        const folderRemoval* within = nullptr) {
  makingFolder making(dir);
  std::vector<std::string> made;
  Error err = makeDirs({dir}, &made);
  if (err) {
    err = commerr::Trace(err);
  } else {
    // Made is made: the folder's messages are read by its next opening,
    // and another session may remove it as soon as it is there.
    auto f =
        NewFolder(ctx, dir, std::string(IMAPPathSep) + name, domain, false);
    err = f ? (*f)->Close() : commerr::Trace(f.error());
  }
  // A folder directory that was there before is left as it is.
  const bool mine = std::find(made.begin(), made.end(), dir) != made.end();
  if (!err) return mine;
  if (mine) unmakeFolder(ctx, dir, within);
  return commerr::Fail(err);
}

// The folders above `name`, top first ("A" and "A.B" for "A.B.C"), but the
// inbox, which is the mailbox directory itself.
std::vector<std::string> parentsOf(const std::string& name) {
  std::vector<std::string> parents;
  for (size_t at = name.find(IMAPPathSep); at != std::string::npos;
       at = name.find(IMAPPathSep, at + 1)) {
    std::string parent = name.substr(0, at);
    if (parent != "INBOX") parents.push_back(std::move(parent));
  }
  return parents;
}

// Takes back the folder directories `made` by makeFolders, last first.
void unmakeFolders(const context::Context& ctx,
                   const std::vector<std::string>& made,
                   const folderRemoval& within) {
  for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
    unmakeFolder(ctx, *dir, &within);
  }
}

// Makes the folders `names`, in order, in their directories `dirs`, which
// the removal `within` names, leaving those that are there; `made` gets
// the directories this made. A failure takes them back.
Error makeFolders(const context::Context& ctx,
                  const std::vector<std::string>& names,
                  const std::vector<std::string>& dirs,
                  const std::string& domain, const folderRemoval& within,
                  std::vector<std::string>& made) {
  for (size_t i = 0; i < names.size(); ++i) {
    auto mine = makeFolder(ctx, dirs[i], names[i], domain, &within);
    if (!mine) {
      unmakeFolders(ctx, made, within);
      made.clear();
      return commerr::Trace(mine.error());
    }
    if (*mine) made.push_back(dirs[i]);
  }
  return {};
}

}  // namespace

// The folder and its missing parents are made under the holds that a move
// or a removal of any of them takes, so that CREATE and a RENAME or DELETE
// of its tree run one after the other, and whether the name is taken is
// decided under them: the folder never lands below a parent moved or
// removed meanwhile, nor is made again beside the move that took it along.
// A refusal leaves no parent it made.
Error folder::AddFolder(const std::string& name) {
  std::vector<std::string> names = parentsOf(name);
  names.push_back(name);
  std::vector<std::string> dirs;
  for (const std::string& level : names) dirs.push_back(folderDir(level));
  // Names alone: writes into the parents and openings go on meanwhile.
  folderRemoval hold({}, dirs);
  auto there = HasFolder(name);
  if (!there) return commerr::Trace(there.error());
  if (*there) return vornerrors::ErrImapMailboxNameExists;
  std::vector<std::string> made;
  return makeFolders(ctx_, names, dirs, domain_, hold, made);
}

namespace {

// Whether the folder directory `dir` holds a message file: one in cur/ or
// in new/ (where other programs deliver). Directories that are not there
// hold none.
Result<bool> holdsMessages(const std::string& dir) {
  for (const char* part : {"/cur", "/new"}) {
    auto held = holdsFiles(dir + part);
    if (!held) {
      if (commerr::Errno(held.error()) == ENOENT) continue;
      return commerr::Fail(commerr::Trace(held.error()));
    }
    if (*held) return true;
  }
  return false;
}

bool isThere(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// The removal decides on what the folder holds, and whether a folder is
// below it, once the copies, APPENDs and deliveries into it and the moves
// that name it have ended: a message that landed refuses it, and so does
// a folder that a move put below it.
Error folder::RemoveFolder(const std::string& name) {
  const std::string dir = folderDir(name);
  folderRemoval removal({dir});
  if (!isThere(dir)) return {};
  auto names = ListFolders();
  if (!names) return names.error();
  const std::string below = name + std::string(IMAPPathSep);
  if (std::any_of(names->begin(), names->end(),
                  [&](const std::string& n) { return n.starts_with(below); })) {
    return vornerrors::ErrImapMailboxHasSubfolder;
  }
  auto held = holdsMessages(dir);
  if (!held) return held.error();
  if (*held) return vornerrors::ErrImapMailboxNotEmpty;
  removal.takeApart();
  // A connection that another object took before the removal began may,
  // as it reads, make the index's log files: the walk then meets an entry
  // gone or a directory not empty at its end, and goes over what is left
  // again.
  std::error_code ec;
  for (int walks = 0; walks < kRemovalWalks; ++walks) {
    ec.clear();
    fs::remove_all(dir, ec);
    if (ec != std::errc::no_such_file_or_directory &&
        ec != std::errc::directory_not_empty) {
      break;
    }
  }
  if (ec) {
    journal::Debug(ctx_, commerr::FromErrno("remove " + name, ec.value()));
    return vornerrors::ErrImapMailboxBusy;
  }
  return {};
}

namespace {

// Moves each directory to its new name, or none: a move that fails takes
// back those made before it, so that a refused RENAME leaves no tree half
// moved. `undone` tells, after a failure, whether every directory is back
// where it was.
Error moveAll(const std::vector<std::pair<std::string, std::string>>& moves,
              bool& undone) {
  // rename() would silently replace an empty directory.
  auto move = [](const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                       RENAME_NOREPLACE) == 0;
  };
  undone = true;
  for (size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    if (move(from, to)) continue;
    const int errnum = errno;
    while (i-- > 0) undone = move(moves[i].second, moves[i].first) && undone;
    if (errnum == EEXIST) return vornerrors::ErrImapMailboxNameExists;
    return commerr::Trace(commerr::FromErrno("rename " + from, errnum));
  }
  return {};
}

}  // namespace

// The folder and the folders below it (siblings in the layout, named with
// its name and the separator) move as one, to the new name, whose missing
// parents the move makes: no store runs in any of them meanwhile, and
// every new name is looked at before the first move. The old names, the
// new ones and the new name's parents are the move's until it ends, so
// that removals and moves of any of them wait for it: two moves never
// interleave to split a tree. A folder made below the old name while the
// move waited moves too. A refused move leaves no folder it made, and an
// undone one leaves the folders as they were, the objects opened on them
// still serving them.
Error folder::RenameFolder(const std::string& old_name,
                           const std::string& new_name) {
  const std::string below = old_name + std::string(IMAPPathSep);
  // The tree would be gathered with the new name's parents in it.
  if (new_name.starts_with(below)) return vornerrors::ErrImapMailboxIntoItself;
  std::vector<std::string> parents = parentsOf(new_name);
  std::vector<std::string> parent_dirs;
  for (const std::string& parent : parents) {
    parent_dirs.push_back(folderDir(parent));
  }
  for (int tries = 1;; ++tries) {
    auto names = ListFolders();
    if (!names) return names.error();
    std::vector<std::string> tree = {old_name};
    for (const std::string& name : *names) {
      if (name.starts_with(below)) tree.push_back(name);
    }
    auto new_dir = [&](const std::string& name) {
      return folderDir(new_name + name.substr(old_name.size()));
    };
    std::vector<std::string> dirs;
    for (const std::string& name : tree) {
      dirs.push_back(folderDir(name));
      dirs.push_back(new_dir(name));
    }
    folderRemoval removal(dirs, parent_dirs);
    auto now = ListFolders();
    if (!now) return now.error();
    const bool grown =
        std::any_of(now->begin(), now->end(), [&](const auto& n) {
          return n.starts_with(below) &&
                 std::find(tree.begin(), tree.end(), n) == tree.end();
        });
    if (grown && tries < kRemovalWalks) continue;
    if (!isThere(folderDir(old_name))) {
      return vornerrors::ErrImapMailboxNameDoesNotExists;
    }
    std::vector<std::pair<std::string, std::string>> moves;
    for (const std::string& name : tree) {
      const std::string from = folderDir(name);
      if (name != old_name && !isThere(from)) continue;
      const std::string to = new_dir(name);
      if (isThere(to)) return vornerrors::ErrImapMailboxNameExists;
      moves.emplace_back(from, to);
    }
    std::vector<std::string> made;
    if (Error err =
            makeFolders(ctx_, parents, parent_dirs, domain_, removal, made)) {
      return err;
    }
    removal.takeApart();
    bool undone = true;
    if (Error err = moveAll(moves, undone)) {
      if (undone) removal.putBack();
      unmakeFolders(ctx_, made, removal);
      return err;
    }
    // Every folder directory is an entry of the inbox's: the moves last
    // once it is flushed.
    if (Error err = helpers::FsyncDir(inboxDir())) return commerr::Trace(err);
    return {};
  }
}

Result<std::map<std::string, std::string>> folder::GetIMAPDefaultFolders() {
  auto dirs = tools::GetDefDirs(ctx_, sdbPluginRoot_, domain_);
  if (!dirs) return commerr::Fail(commerr::Trace(dirs.error()));
  return *dirs;
}

Result<std::vector<std::string>> folder::GetSystemFolders() {
  auto names = ListFolders();
  if (!names) return commerr::Fail(names.error());
  auto dirs = GetIMAPDefaultFolders();
  if (!dirs) return commerr::Fail(dirs.error());
  std::vector<std::string> system;
  for (const auto& [role, display] : *dirs) {
    std::string encoded = helpers::ToImap4Utf7(display);
    if (std::find(names->begin(), names->end(), encoded) != names->end()) {
      system.push_back(encoded);
    }
  }
  return system;
}

namespace {

// Whether `dir` holds a folder made before: its three directories and its
// index. Such a default folder need not be opened when the inbox is; its
// new messages join its index when it is opened itself.
bool isWholeFolder(const std::string& dir) {
  struct stat st;
  for (std::string_view part : {"/cur", "/new", "/tmp"}) {
    if (::stat((dir + std::string(part)).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return false;
    }
  }
  return ::stat(indexPath(dir).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<std::shared_ptr<folder>> GetInbox(const context::Context& ctx,
                                         const std::string& root,
                                         const std::string& inbox_path,
                                         const std::string& domain,
                                         bool check) {
  if (Error err = makeDirs(inbox_path)) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto dirs = tools::GetDefDirs(ctx, root, domain);
  if (!dirs) return commerr::Fail(commerr::Trace(dirs.error()));
  struct missing {
    std::string dir, name;
    Error err;
  };
  std::vector<missing> made;
  for (const auto& [role, display] : *dirs) {
    std::string encoded = helpers::ToImap4Utf7(display);
    if (encoded.empty()) continue;
    std::string dir = inbox_path + "/" + std::string(IMAPPathSep) + encoded;
    if (isWholeFolder(dir)) continue;
    made.push_back({std::move(dir), std::move(encoded), {}});
  }
  auto make = [&](missing& m) {
    auto f = NewFolder(ctx, m.dir, m.name, domain);
    if (!f) {
      m.err = commerr::Trace(f.error());
    } else {
      m.err = (*f)->Close();
    }
  };
  // A new mailbox makes each default folder's index, each with syncs of
  // its own: made side by side, with the inbox's on this thread, the
  // syncs end together in fewer commits of the file system's journal.
  // Out of threads, the rest are made here.
  std::vector<std::jthread> threads;
  size_t here = 0;
  for (; here < made.size(); ++here) {
    try {
      threads.emplace_back(make, std::ref(made[here]));
    } catch (const std::system_error&) {
      break;
    }
  }
  auto inbox = NewFolder(ctx, inbox_path, "INBOX", domain, check);
  for (; here < made.size(); ++here) make(made[here]);
  threads.clear();
  if (!inbox) return commerr::Fail(commerr::Trace(inbox.error()));
  for (const missing& m : made) {
    if (m.err) return commerr::Fail(m.err);
  }
  (*inbox)->inbox_ = true;
  (*inbox)->sdbPluginRoot_ = root;
  return *inbox;
}

Result<uint64_t> MboxCount(const context::Context& ctx, const std::string& root,
                           const std::string& domain) {
  auto mail_root = tools::GetMailDirRoot(ctx, root, domain);
  if (!mail_root) return commerr::Fail(commerr::Trace(mail_root.error()));
  std::string dir = *mail_root + "/" + domain;
  if (Error err = makeDirs(dir)) return commerr::Fail(commerr::Trace(err));
  auto names = MailboxNames(dir);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  return names->size();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
