/*
 * Turns the mailbox engine's errors into the NO text that a client sees. FolderRefusal tries its
 * cases from top to bottom: some hold for every command, others only for the commands they name.
 * An empty result tells folderReply to report a server failure instead. Names pass through
 * EchoedName first, because they stand last in the reply line, where a closing brace could be read
 * as a literal's announcement.
 */
#include "mailengine/imap/session/folder_errors.h"

#include <errno.h>
#include <fmt/format.h>

#include <initializer_list>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/names.h"

namespace vorn::imap::session {
namespace {

bool For(FolderCmd cmd, std::initializer_list<FolderCmd> cmds) {
  for (FolderCmd c : cmds)
    if (c == cmd) return true;
  return false;
}

}  // namespace

bool DiskFull(const commerr::Error& err) {
  const int errnum = commerr::Errno(err);
  return errnum == ENOSPC || errnum == EDQUOT;
}

std::string EchoedName(std::string_view name) {
  // Only the last byte decides: "a{5}" and "a}" are both quoted, "{5}a" is not.
  if (name.ends_with('}')) return mbox::Quoted(name);
  return std::string(name);
}

std::string_view CommandName(FolderCmd cmd) {
  switch (cmd) {
    case FolderCmd::kSelect:
      return "SELECT";
    case FolderCmd::kCreate:
      return "CREATE";
    case FolderCmd::kDelete:
      return "DELETE";
    case FolderCmd::kRename:
      return "RENAME";
    case FolderCmd::kSubscribe:
      return "SUBSCRIBE";
    case FolderCmd::kUnsubscribe:
      return "UNSUBSCRIBE";
    case FolderCmd::kStatus:
      return "STATUS";
    case FolderCmd::kAppend:
      return "APPEND";
  }
  // Reached only by a value outside the enum. Without a default case the compiler can warn when a
  // new command has no name here.
  return "";
}

bool EmptyMboxName(std::string_view name) {
  // An empty name and one made only of spaces and double quotes both have no other byte to find; a
  // name such as " a" has one and passes.
  return name.find_first_not_of(" \"") == std::string_view::npos;
}

std::string FolderRefusal(FolderCmd cmd, const commerr::Error& err,
                          std::string_view written) {
  const std::string name = EchoedName(written);
  using C = FolderCmd;
  namespace ve = vornerrors;
  // This case and the next do not look at the command, so they come before the ones that do.
  if (commerr::Is(err, ve::ErrImapMailboxInvalidName)) {
    return R"(NO [CANNOT] Invalid mailbox name. Name has one of (/, \))";
  }
  if (commerr::Is(err, ve::ErrImapMailboxBadNewName)) {
    return "NO [CANNOT] Invalid mailbox name. Name must be modified UTF-7 "
           "without % or *";
  }
  // TRYCREATE tells where to store (RFC 3501 7.1); a folder to remove or
  // rename that is not there, maybe removed by another session just now,
  // is NONEXISTENT (RFC 5530).
  if (commerr::Is(err, ve::ErrImapMailboxNameDoesNotExists) &&
      For(cmd, {C::kDelete, C::kRename})) {
    return fmt::format("NO [NONEXISTENT] Mailbox doesn't exist: {}", name);
  }
  // DELETE and RENAME have already returned above; placed before that case, this one would answer
  // them with TRYCREATE. CREATE is left out and has no reply for a missing mailbox.
  if (commerr::Is(err, ve::ErrImapMailboxNameDoesNotExists) &&
      cmd != C::kCreate) {
    return fmt::format("NO [TRYCREATE] Mailbox doesn't exist: {}", name);
  }
  if (commerr::Is(err, ve::ErrImapMailboxNameExists) &&
      For(cmd, {C::kCreate, C::kRename})) {
    return fmt::format("NO [CANNOT] Mailbox already exist: {}", name);
  }
  if (cmd == C::kRename && commerr::Is(err, ve::ErrImapMailboxIntoItself)) {
    return fmt::format("NO [CANNOT] Mailbox cannot be moved into itself: {}",
                       name);
  }
  // CREATE, SUBSCRIBE and UNSUBSCRIBE match none of the inner cases, so for them the error runs on
  // to the checks below.
  if (commerr::Is(err, ve::ErrImapMailboxSharedFolderRoot)) {
    if (For(cmd, {C::kSelect, C::kStatus, C::kAppend}))
      return "NO [CANNOT] Not material folder";
    if (cmd == C::kDelete)
      return fmt::format("NO [CANNOT] Protected mailbox: {}", name);
    if (cmd == C::kRename)
      return "NO [CANNOT] Old or new name is name of not material folder";
  }
  if (commerr::Is(err, ve::ErrImapMailboxSystemFolder) &&
      For(cmd, {C::kDelete, C::kRename, C::kUnsubscribe})) {
    return fmt::format("NO [CANNOT] Protected mailbox: {}", name);
  }
  if (cmd == C::kDelete) {
    if (commerr::Is(err, ve::ErrImapMailboxHasSubfolder))
      return "NO [CANNOT] Mailbox has subfolder";
    if (commerr::Is(err, ve::ErrImapMailboxNotEmpty))
      return "NO [CANNOT] Mailbox is not empty or permission denied";
  }
  if (cmd == C::kSubscribe &&
      commerr::Is(err, ve::ErrImapMailboxAlreadySubscribed)) {
    return fmt::format("NO [CANNOT] Mailbox already subscribed: {}", name);
  }
  if (cmd == C::kUnsubscribe &&
      commerr::Is(err, ve::ErrImapMailboxNotSubscribed)) {
    return fmt::format("NO [CANNOT] Mailbox not subscribed: {}", name);
  }
  if (cmd == C::kAppend && commerr::Is(err, ve::ErrImapUserQuotaExceeded))
    return "NO [CANNOT] User quota exceeded";
  if (cmd == C::kAppend && commerr::Is(err, ve::ErrImapMessageTooBig))
    return "NO [TOOBIG] Message is larger than the server accepts";
  // An exceeded user quota on CREATE, for example, ends here, as only APPEND has a reply for it.
  return "";
}

}  // namespace vorn::imap::session
