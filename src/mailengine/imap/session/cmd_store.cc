#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/fetch_text.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The storage is asked by UID, so a client's number always names the
// message it knows by that number, whatever other sessions expunged; each
// answer's UID item gives the number back in this session's view.
Error Session::cmdStore(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  const bool uid = p.contains("uid");
  if (Mbox->Selected->IsReadOnly()) {
    Reply(fmt::format("{} NO [READ-ONLY] Mailbox not writeable.", tag));
    return ErrContinue;
  }
  auto set = storageSet(p);
  if (!set) return SyntaxError(tag);
  const std::string_view done = uid ? "UID STORE" : "STORE";
  if (set->empty()) {
    Reply(fmt::format("{} OK {} completed.", tag, done));
    return ErrContinue;
  }
  const bool silent =
      uc::ToLower(p.at("data_part")).find("silent") != std::string::npos;
  std::string flags(uc::TrimSpace(p.at("flags")));
  auto iter = Mbox->Store(ctx, *set, p.at("op"), flags, true, silent);
  // Refused whole, before any message changed: the client may store the
  // other flags without the new keywords. A full disk is a server failure.
  if (!iter && commerr::Is(iter.error(), vornerrors::ErrImapNoNewKeywords)) {
    Reply(
        fmt::format("{} NO [LIMIT] Mailbox has no room for new keywords", tag));
    return ErrContinue;
  }
  if (!iter) return ServerFailure(ctx, tag, done, iter.error());

  vorntypes::ImapStoreFlagsIter& changes = **iter;
  // The keywords this STORE made new to the folder are announced, also
  // when no FETCH names them.
  if (Error err = flagsReply(ctx, batch_.Buf(), false)) {
    journal::Debug(ctx, err);
  }
  while (changes.Next(ctx)) {
    auto val = changes.Val(ctx);
    if (!val) {
      (void)changes.Close(ctx);
      batch_.Flush(ctx, *Conn);
      return ServerFailure(ctx, tag, done, val.error());
    }
    std::string_view text = val->second;
    if (val->first == 0 || text.empty()) continue;
    size_t lead = 0;
    uint64_t seq = View.Seq(LeadingUid(text, &lead));
    if (seq == 0) continue;  // not announced to this client yet
    if (!uid) text.remove_prefix(lead);
    fetchLine(ctx, seq, text);
  }
  batch_.Flush(ctx, *Conn);
  // A message gone from the folder by now may have been gone before its
  // turn; the others have their flags.
  if (namedGone(ctx, *set)) {
    expungeIssued(tag);
  } else {
    Reply(fmt::format("{} OK {} completed.", tag, done));
  }
  if (Error err = changes.Close(ctx)) journal::Debug(ctx, commerr::Trace(err));
  return ErrContinue;
}

}  // namespace vorn::imap::session
