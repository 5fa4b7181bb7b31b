// Entries of a folder's cur/ or new/ that are no message files: only a
// regular file is a message. A FIFO would hang the reader that opens it, a
// link would serve a file from outside the mailbox, and a directory, a
// socket or a device holds no message; each is left where it is, never
// opened, and the journal says so once.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace vorn::plugin_mailstorage_maildir::mbox {

// Says in the journal that the entry `name` of the directory `dir`, of the
// kind that `mode` (a stat's st_mode) tells, is no message and is left
// alone: once for each entry, told from a later one of the same name by
// its inode `ino`, however often checks meet it.
void leaveAlone(std::string_view dir, std::string_view name, ino_t ino,
                mode_t mode);

// The st_mode kind that the d_type of a directory entry tells, or 0 when
// it tells none.
mode_t modeOfEntryType(unsigned char type);

namespace internal {
// The entries told of so far: the test hook of "once".
size_t LeftAloneTold();
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
