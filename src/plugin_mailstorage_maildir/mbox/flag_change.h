// Flag changes of the messages of one command (STORE, and the \Seen that
// FETCH sets): the requested names are read against the folder's letter
// table once, then each message is renamed to its new letters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class folder;

enum class flagOp { kSet, kAdd, kDel };

class flagChanger {
 public:
  // Normalises `names` to their stored forms and reads the letter table.
  // To add or set them, the names the table lacks get the next free
  // letters, all or none: when they cannot all have one (no free letter,
  // flags::ErrNoMoreSigns, or a failed write of the index) New fails and
  // no message is changed. `told` when the command's response tells the
  // user each changed message's flags.
  static commerr::Result<flagChanger> New(const context::Context& ctx,
                                          folder& mbox, flagOp op,
                                          const std::vector<std::string>& names,
                                          bool told);

  // Changes the flags of the message of `info`, whose "path" follows the
  // file. Answers how many names were added or removed and the message's
  // names afterwards; nothing changes when the count is 0.
  commerr::Result<std::pair<int64_t, std::vector<std::string>>> Apply(
      const context::Context& ctx, vorntypes::ImapMsgInfo& info);

 private:
  flagChanger(folder& mbox, flagOp op, bool told)
      : mbox_(&mbox), op_(op), told_(told) {}
  // Reads the letter table again when the file name `path` holds a letter
  // it lacks (another session made a new keyword), so no letter is lost.
  commerr::Error knowLetters(const context::Context& ctx,
                             std::string_view path);

  folder* mbox_;
  flagOp op_;
  bool told_;
  std::string wanted_;                          // letters asked, sorted
  std::map<std::string, std::string> letters_;  // letter to name
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
