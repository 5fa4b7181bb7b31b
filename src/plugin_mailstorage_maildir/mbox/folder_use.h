// Writes into folders and removals of folders, as this process's sessions
// and deliveries meet at them: a folder is removed or moved away only while
// nothing writes into it, so that a removal decides on what the folder
// holds once every copy, APPEND and delivery into it has ended, and a write
// never stores into a folder that is no longer there. Other programs only
// put files into new/, which a removal looks at too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Begins a write into the folder of `kept` by an object opened on its
// incarnation `incarnation`: waits while a removal of the folder runs, or
// waits for the writes to end (unless this thread holds a write already,
// which the removal may be waiting for), then fails with
// vornerrors::ErrImapMailboxNameDoesNotExists when the folder was removed
// or moved away since the object was opened. With `gives_way` it waits
// for nothing: a folder whose removal waits or runs fails it at once, as
// one removed already does. Each write that began ends with endWrite, on
// the same thread.
commerr::Error beginWrite(keptFolder& kept, uint64_t incarnation,
                          bool gives_way = false);
void endWrite(keptFolder& kept);

// The folder directories of a removal or a move, held from the moment no
// write into any of them is under way (new writes wait meanwhile) until
// it ends: no index connection is opened or kept meanwhile, and the
// openings and closes under way have ended. A move holds the names it
// moves to as well as its folders, and the parents of its new name as
// names alone, which stay open to writes and openings: removals and moves
// that share any directory, held or named, run one after the other, each
// waiting for the whole of the one before.
class folderRemoval {
 public:
  explicit folderRemoval(std::vector<std::string> dirs,
                         std::vector<std::string> names = {});
  // A removal of `dir` taken only while no object of the folder holds a
  // connection or writes and no other removal holds or names it, without
  // waiting: none otherwise. A removal `within` that names `dir` (a
  // parent its move made) lets it be taken.
  static std::unique_ptr<folderRemoval> ifUnused(
      const std::string& dir, const folderRemoval* within = nullptr);
  ~folderRemoval();
  folderRemoval(const folderRemoval&) = delete;
  folderRemoval& operator=(const folderRemoval&) = delete;

  // Marks the folders as no more, before the first of their files goes:
  // every object and connection opened on them before is now of an
  // earlier incarnation. Their kept state is forgotten, and their idle
  // connections closed.
  void takeApart();
  // Takes the mark back once every directory is again what it was before
  // takeApart (a move undone): the objects opened on the folders before
  // serve them again. None was opened meanwhile.
  void putBack();

 private:
  folderRemoval() = default;
  // Waits for the openings and closes under way.
  void holdConns();

  std::vector<std::shared_ptr<keptFolder>> kept_;
  // The directories this removal took, held or named, from the others.
  std::vector<std::string> taken_;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
