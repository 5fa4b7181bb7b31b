/*
 * Runs SEARCH and UID SEARCH against storage that knows messages by UID. The session's view
 * translates both ways: sequence sets in the query become UIDs, and for a plain SEARCH the matches
 * become sequence numbers again. Matches are written as they arrive into the session's shared
 * batch_, as one untagged line, and the tagged reply follows once that line is out.
 */
#include <fmt/format.h>

#include <iterator>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/search_sets.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The storage answers UIDs; a plain SEARCH turns them into this session's
// numbers. Messages the session has not announced yet are left out.
Error Session::cmdSearch(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  const bool uid = p.contains("uid");
  const std::string_view done = uid ? "UID SEARCH" : "SEARCH";
  auto query = SeqSetsAsUids(p.at("query"), View);
  if (!query) return SyntaxError(tag);
  auto charset = p.find("charset");
  auto iter = Mbox->Search(ctx, charset == p.end() ? "" : charset->second,
                           *query, true);
  if (!iter) {
    if (commerr::Is(iter.error(), mbox::ErrCharsetIsNil)) {
      journal::Debug(ctx, commerr::Trace(iter.error()));
      Reply(fmt::format("{} NO [BADCHARSET] Unknown charset", tag));
      return ErrContinue;
    }
    if (!commerr::Is(iter.error(), vornerrors::ErrImapSyntaxError))
      return ServerFailure(ctx, tag, done, iter.error());
    journal::Debug(ctx, commerr::Trace(iter.error()));
    return SyntaxError(tag);
  }

  vorntypes::ImapSearchIter& matches = **iter;
  // MaybeFlush may send the line in pieces, so no Reply may come before its closing CRLF, or its
  // text would land inside the line.
  std::string& out = batch_.Buf();
  out.append("* SEARCH");
  while (matches.Next(ctx)) {
    auto val = matches.Val(ctx);
    if (!val) {
      (void)matches.Close(ctx);
      // The line begun is ended, so that the NO stands on its own.
      out.append("\r\n");
      batch_.Flush(ctx, *Conn);
      return ServerFailure(ctx, tag, done, val.error());
    }
    if (*val == 0) continue;
    uint64_t seq = View.Seq(*val);
    if (seq == 0) continue;
    // If the view holds UIDs 4, 7 and 9, a match on 7 adds " 2" for SEARCH and " 7" for UID
    // SEARCH.
    fmt::format_to(std::back_inserter(out), " {}", uid ? *val : seq);
    batch_.MaybeFlush(ctx, *Conn);
  }
  // With no match the line is a bare "* SEARCH".
  out.append("\r\n");
  batch_.Flush(ctx, *Conn);
  Reply(fmt::format("{} OK {} completed.", tag, done));
  if (Error err = matches.Close(ctx)) journal::Debug(ctx, commerr::Trace(err));
  return ErrContinue;
}

}  // namespace vorn::imap::session
