#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {
namespace {

// The NO reply (without the tag) to the engine's refusal `err` of a copy
// into `target`; empty for an error COPY has no reply for.
std::string CopyRefusal(const Error& err, std::string_view target) {
  namespace ve = vornerrors;
  if (commerr::Is(err, ve::ErrImapMailboxInvalidName))
    return R"(NO [CANNOT] Invalid mailbox name. Name has one of (/, \))";
  if (commerr::Is(err, ve::ErrImapMailboxNameDoesNotExists))
    return fmt::format("NO [TRYCREATE] Mailbox doesn't exist: {}",
                       EchoedName(target));
  if (commerr::Is(err, ve::ErrImapUserQuotaExceeded))
    return "NO [CANNOT] No space for messages to copy";
  if (commerr::Is(err, ve::ErrImapMailboxSharedFolderRoot))
    return "NO [CANNOT] target mailbox is not material folder";
  return "";
}

}  // namespace

// COPY and UID COPY. Sequence numbers are the client's, so they become
// UIDs through this session's view before the storage sees them. The copy
// is all or nothing: every message of the view that the set names must
// still be there, or none is copied.
Error Session::cmdCopy(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  const std::string& target = p.at("mbname");
  if (emptyName(target, tag)) return ErrContinue;
  const bool uid = p.contains("uid");
  auto set = storageSet(p);
  if (!set) return SyntaxError(tag);
  // A set that names no message copies nothing.
  Error err = set->empty()
                  ? Error()
                  : Mbox->Copy(ctx, *set, View.NamedUids(*set), target, true);
  if (!err) {
    // Copies into the selected folder itself join this session's view at
    // once, as APPEND's do.
    if (Mbox->NormalizeFolderName(target) == Mbox->Selected->GetName()) {
      auto added = syncView(ctx);
      if (!added) {
        journal::Debug(ctx, commerr::Trace(added.error()));
      } else if (*added) {
        Reply(fmt::format("* {} EXISTS", View.Size()));
      }
    }
    Reply(fmt::format("{} OK {}COPY completed.", tag, uid ? "UID " : ""));
    return ErrContinue;
  }
  // The folder copied from went meanwhile: the session ends.
  if (selectedRemoved()) return ErrLogout;
  if (commerr::Is(err, vornerrors::ErrImapMessageExpunged)) {
    expungeIssued(tag);
    return ErrContinue;
  }
  if (commerr::Is(err, vornerrors::ErrImapMailboxOsError)) {
    Reply(fmt::format("{} NO [CANNOT] OS error raised.", tag));
    return ErrLogout;
  }
  std::string refusal = CopyRefusal(err, target);
  if (refusal.empty()) {
    return ServerFailure(ctx, tag, uid ? "UID COPY" : "COPY", err);
  }
  Reply(fmt::format("{} {}", tag, refusal));
  return ErrContinue;
}

}  // namespace vorn::imap::session
