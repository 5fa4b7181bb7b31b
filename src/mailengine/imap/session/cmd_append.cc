#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {
namespace {

std::string Param(const Params& p, const char* key) {
  auto found = p.find(key);
  return found == p.end() ? std::string() : found->second;
}

}  // namespace

// The engine checks the target and the quota, sends the continuation and
// reads the literal itself.
Error Session::cmdAppend(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  mbox::MBox::AppendedUid appended;
  auto info =
      Mbox->AppendMessage(ctx, name, Param(p, "flags"), Param(p, "date"),
                          Param(p, "size"), *Conn, Reader, &appended);
  if (!info) {
    const Error& err = info.error();
    if (commerr::Is(err, vornerrors::ErrImapMailboxOsError)) {
      Reply(fmt::format("{} NO [CANNOT] OS error raised.", tag));
      return ErrLogout;
    }
    if (commerr::Is(err, vornerrors::ErrImapSyntaxError))
      return SyntaxError(tag);
    return folderReply(ctx, FolderCmd::kAppend, err, name, tag, "");
  }
  if (*info) {
    // The new message joins this session's view; anything gone from the
    // folder meanwhile is reported first. The message is stored whatever
    // this says: a failure leaves the news to the next command.
    if (Error err = countersReply(ctx, (*info)->Recent)) {
      journal::Debug(ctx, commerr::Trace(err));
    }
  }
  // Where the message went (RFC 4315), so that a client need not search
  // for what it stored; no capability is announced for it, and clients
  // that do not know the code pass over it.
  if (appended.Uid != 0) {
    Reply(fmt::format("{} OK [APPENDUID {} {}] APPEND completed.", tag,
                      appended.Uidvalidity, appended.Uid));
  } else {
    Reply(fmt::format("{} OK APPEND completed.", tag));
  }
  return ErrContinue;
}

}  // namespace vorn::imap::session
