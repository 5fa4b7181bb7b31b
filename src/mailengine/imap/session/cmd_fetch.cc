#include <fmt/format.h>

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/fetch_text.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The storage is asked by UID, so every answer begins with the message's
// UID item (or holds it where the client put it); that UID gives the
// message's number in this session's view. A plain FETCH whose client did
// not ask for UID gets the answer without it.
Error Session::cmdFetch(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  const bool uid = p.contains("uid");
  const std::string_view done = uid ? "UID FETCH" : "FETCH";
  auto failed = [&](const Error& err) {
    batch_.Flush(ctx, *Conn);
    return ServerFailure(ctx, tag, done, err);
  };

  auto set = storageSet(p);
  if (!set) return SyntaxError(tag);
  if (set->empty()) {
    Reply(fmt::format("{} OK {} completed.", tag, done));
    return ErrContinue;
  }
  const std::string& query = p.at("query");
  auto iter = Mbox->Fetch(ctx, *set, query, true);
  if (!iter) {
    if (!commerr::Is(iter.error(), vornerrors::ErrImapSyntaxError))
      return failed(iter.error());
    return SyntaxError(tag);
  }
  vorntypes::ImapFetchIter& items = **iter;
  const bool drop_uid = !uid && !NamesUid(query);
  // Messages of this session's view answered; those it names but the
  // storage no longer has were expunged by another session.
  size_t answered = 0;
  while (items.Next(ctx)) {
    auto val = items.Val(ctx);
    if (!val) {
      (void)items.Close(ctx);
      return failed(val.error());
    }
    if (val->first == 0) continue;  // expunged meanwhile: not answered
    // No NUL goes out: IMAP's literals and strings cannot hold one, and a
    // client that reads C strings would cut the message there. 0x80 takes
    // its place byte for byte, so every size stated stays true.
    std::replace(val->second.begin(), val->second.end(), '\0', '\x80');
    std::string_view text = val->second;
    size_t lead = 0;
    uint64_t msg_uid = LeadingUid(text, &lead);
    if (msg_uid == 0) msg_uid = FindUid(text);
    // A message this session has not announced yet (a UID FETCH may name
    // it) waits for the EXISTS of the next NOOP.
    uint64_t seq = View.Seq(msg_uid);
    if (seq == 0) continue;
    ++answered;
    if (drop_uid) text.remove_prefix(lead);
    fetchLine(ctx, seq, text);
  }
  batch_.Flush(ctx, *Conn);
  if (answered < View.CountNamed(*set)) {
    expungeIssued(tag);
  } else {
    Reply(fmt::format("{} OK {} completed.", tag, done));
  }
  if (Error err = items.Close(ctx)) journal::Debug(ctx, commerr::Trace(err));
  return ErrContinue;
}

}  // namespace vorn::imap::session
