#include "plugin_mailstorage_maildir/mbox/folder_use.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// One mutex for every folder's writers and removals: a removal of several
// folders (a move of a tree) must see all of them free of writes at once,
// or a delivery that holds one of them while it waits to write into
// another would wait for it for ever.
std::mutex useMu;
std::condition_variable useChanged;

// The directories that the removals and moves under way hold or name. A
// removal takes all of its own at once, so that of two that share several
// neither holds one that the other waits for.
std::set<std::string> takenDirs;

// The writes this thread holds: one that holds any passes a removal that
// waits for writes to end, since that removal may wait for its own.
thread_local int heldWrites = 0;

std::vector<std::string> sortedOnce(std::vector<std::string> dirs) {
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

}  // namespace

commerr::Error beginWrite(keptFolder& kept, uint64_t incarnation,
                          bool gives_way) {
  std::unique_lock lock(useMu);
  if (gives_way) {
    if (kept.removing || kept.removalWaits) {
      return vornerrors::ErrImapMailboxNameDoesNotExists;
    }
  } else {
    useChanged.wait(lock, [&] {
      return !kept.removing && (heldWrites > 0 || !kept.removalWaits);
    });
  }
  if (kept.incarnation != incarnation) {
    return vornerrors::ErrImapMailboxNameDoesNotExists;
  }
  ++kept.writers;
  ++heldWrites;
  return {};
}

void endWrite(keptFolder& kept) {
  std::lock_guard lock(useMu);
  --kept.writers;
  if (heldWrites > 0) --heldWrites;
  if (kept.writers == 0 && kept.removalWaits) useChanged.notify_all();
}

folderRemoval::folderRemoval(std::vector<std::string> dirs,
                             std::vector<std::string> names) {
  dirs = sortedOnce(std::move(dirs));
  for (const std::string& dir : dirs) kept_.push_back(keptFolderOf(dir));
  names.insert(names.end(), dirs.begin(), dirs.end());
  taken_ = sortedOnce(std::move(names));
  auto all = [&](auto&& test) {
    return std::all_of(kept_.begin(), kept_.end(),
                       [&](const auto& kept) { return test(*kept); });
  };
  {
    std::unique_lock lock(useMu);
    useChanged.wait(lock, [&] {
      return std::none_of(
          taken_.begin(), taken_.end(),
          [](const std::string& dir) { return takenDirs.contains(dir); });
    });
    takenDirs.insert(taken_.begin(), taken_.end());
    for (const auto& kept : kept_) kept->removalWaits = true;
    useChanged.wait(lock, [&] {
      return all([](const keptFolder& k) { return k.writers == 0; });
    });
    for (const auto& kept : kept_) {
      kept->removalWaits = false;
      kept->removing = true;
    }
  }
  for (const auto& kept : kept_) {
    std::lock_guard lock(kept->connMu);
    ++kept->removals;
  }
  holdConns();
}

std::unique_ptr<folderRemoval> folderRemoval::ifUnused(
    const std::string& dir, const folderRemoval* within) {
  std::shared_ptr<keptFolder> kept = keptFolderOf(dir);
  const bool named =
      within != nullptr &&
      std::binary_search(within->taken_.begin(), within->taken_.end(), dir);
  {
    std::lock_guard lock(useMu);
    if (kept->writers > 0 || kept->removalWaits || kept->removing ||
        (!named && takenDirs.contains(dir))) {
      return nullptr;
    }
    kept->removing = true;
    if (!named) takenDirs.insert(dir);
  }
  bool unused = false;
  {
    std::lock_guard lock(kept->connMu);
    unused = kept->taken == 0 && kept->opening == 0;
    if (unused) ++kept->removals;
  }
  if (!unused) {
    std::lock_guard lock(useMu);
    kept->removing = false;
    if (!named) takenDirs.erase(dir);
    useChanged.notify_all();
    return nullptr;
  }
  std::unique_ptr<folderRemoval> removal(new folderRemoval());
  removal->kept_.push_back(std::move(kept));
  if (!named) removal->taken_.push_back(dir);
  removal->holdConns();
  return removal;
}

void folderRemoval::holdConns() {
  for (const auto& kept : kept_) {
    std::unique_lock lock(kept->connMu);
    // An opening under way may still make the index's log in the
    // directory, and a close under way remove it by its path; an open
    // connection keeps its files open and makes none.
    kept->opened.wait(lock,
                      [&] { return kept->opening == 0 && kept->closing == 0; });
  }
}

// A check that begins after the mark fails at once; one running now is
// waited for, and what it leaves forgotten.
void folderRemoval::takeApart() {
  for (const auto& kept : kept_) {
    std::lock_guard lock(kept->connMu);
    ++kept->incarnation;
  }
  for (const auto& kept : kept_) forgetFolder(kept->dir);
}

// Nothing of a later incarnation exists: openings wait for the removal.
void folderRemoval::putBack() {
  for (const auto& kept : kept_) {
    std::lock_guard lock(kept->connMu);
    --kept->incarnation;
  }
}

folderRemoval::~folderRemoval() {
  for (const auto& kept : kept_) {
    {
      std::lock_guard lock(kept->connMu);
      --kept->removals;
    }
    kept->opened.notify_all();
  }
  std::lock_guard lock(useMu);
  for (const auto& kept : kept_) kept->removing = false;
  for (const std::string& dir : taken_) takenDirs.erase(dir);
  useChanged.notify_all();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
