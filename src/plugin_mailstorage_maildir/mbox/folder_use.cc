#include "plugin_mailstorage_maildir/mbox/folder_use.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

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

// The writes this thread holds: one that holds any passes a removal that
// waits for writes to end, since that removal may wait for its own.
thread_local int heldWrites = 0;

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

folderRemoval::folderRemoval(std::vector<std::string> dirs) {
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  for (const std::string& dir : dirs) kept_.push_back(keptFolderOf(dir));
  auto all = [&](auto&& test) {
    return std::all_of(kept_.begin(), kept_.end(),
                       [&](const auto& kept) { return test(*kept); });
  };
  {
    std::unique_lock lock(useMu);
    useChanged.wait(lock, [&] {
      return all(
          [](const keptFolder& k) { return !k.removalWaits && !k.removing; });
    });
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

std::unique_ptr<folderRemoval> folderRemoval::ifUnused(const std::string& dir) {
  std::shared_ptr<keptFolder> kept = keptFolderOf(dir);
  {
    std::lock_guard lock(useMu);
    if (kept->writers > 0 || kept->removalWaits || kept->removing) {
      return nullptr;
    }
    kept->removing = true;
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
    useChanged.notify_all();
    return nullptr;
  }
  std::unique_ptr<folderRemoval> removal(new folderRemoval());
  removal->kept_.push_back(std::move(kept));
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
  useChanged.notify_all();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
