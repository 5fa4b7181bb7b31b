// The replies to the mailbox engine's refusals of a folder command.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::imap::session {

// The commands whose refusals differ.
enum class FolderCmd {
  kSelect,  // SELECT and EXAMINE
  kCreate,
  kDelete,
  kRename,
  kSubscribe,
  kUnsubscribe,
  kStatus,
  kAppend,
};

// The NO reply (without the tag) to `err` for `cmd`, naming `name`; empty
// when the command has no reply of its own for that error.
std::string FolderRefusal(FolderCmd cmd, const commerr::Error& err,
                          std::string_view name);

// A mailbox name as the client wrote it, for the text of a reply: as it
// stands, but quoted when it ends in what a client takes for a literal's
// announcement ("{5}"), which would leave the client waiting for data that
// never comes.
std::string EchoedName(std::string_view name);
// Whether `err` comes of a full disk (or file system quota).
bool DiskFull(const commerr::Error& err);

// The command's name as replies write it.
std::string_view CommandName(FolderCmd cmd);

// Whether the mailbox argument is empty once spaces and double quotes are
// trimmed from its ends.
bool EmptyMboxName(std::string_view name);

}  // namespace vorn::imap::session
