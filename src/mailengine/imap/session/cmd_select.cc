/*
 * Opens a folder for SELECT or EXAMINE and rebuilds the session's view of it. The engine selects
 * first, then the view is loaded from the selected folder, and only then is the untagged data
 * sent, followed by the tagged OK. Failures leave the view empty. The same clean-up, endSelection,
 * serves CLOSE too.
 */
#include <fmt/format.h>

#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdSelect(const Context& ctx, const Params& p) {
  return doSelect(ctx, p.at("mbname"), true, p.at("tag"));
}

Error Session::cmdExamine(const Context& ctx, const Params& p) {
  return doSelect(ctx, p.at("mbname"), false, p.at("tag"));
}

Error Session::doSelect(const Context& ctx, const std::string& name,
                        bool select, const std::string& tag) {
  // Read before the engine call, which changes Selected.
  const bool was_selected = Mbox->Selected != nullptr;
  if (emptyName(name, tag)) {
    // Even an empty name costs the client the folder it had open.
    endSelection(ctx);
    return ErrContinue;
  }
  auto info = select ? Mbox->SelectFolder(ctx, name, false)
                     : Mbox->ExamineFolder(ctx, name);
  if (!info) {
    View.Clear();
    std::string refusal = FolderRefusal(FolderCmd::kSelect, info.error(), name);
    if (refusal.empty()) {
      return ServerFailure(ctx, tag, select ? "SELECT" : "EXAMINE",
                           info.error());
    }
    Reply(fmt::format("{} {}", tag, refusal));
    return ErrContinue;
  }
  // Held back until the view is loaded, so a failure there sends none of these lines.
  std::string out;
  if (was_selected) out += "* OK [CLOSED] Previous mailbox closed.\r\n";
  Error err = flagsReply(ctx, out, true);
  if (!err) err = View.Load(ctx, *Mbox->Selected);
  // The client reads every message's flags afresh after a SELECT.
  if (!err) Mbox->Selected->KnowFlags();
  if (err) {
    // Nothing half selected stays behind; a folder that another session
    // removed meanwhile is not there.
    endSelection(ctx);
    std::string refusal = FolderRefusal(FolderCmd::kSelect, err, name);
    if (refusal.empty()) {
      return ServerFailure(ctx, tag, select ? "SELECT" : "EXAMINE", err);
    }
    Reply(fmt::format("{} {}", tag, refusal));
    return ErrContinue;
  }
  // The recent count was taken before the view was loaded; capping it keeps RECENT from exceeding
  // EXISTS. With 5 recent but 3 messages in the view, the client reads 3.
  out += fmt::format("* {} EXISTS\r\n* {} RECENT\r\n", View.Size(),
                     std::min<uint64_t>(info->Recent, View.Size()));
  // Unseen serves here as a message number, not a count; zero leaves the line out.
  if (info->Unseen != 0) {
    out += fmt::format("* OK [UNSEEN {0}] Message {0} is first unseen\r\n",
                       info->Unseen);
  }
  out += fmt::format("* OK [UIDVALIDITY {}] UIDs valid\r\n", info->Uidvalidity);
  // No CRLF on this last line: Reply ends it.
  out += fmt::format("* OK [UIDNEXT {}] Predicted next UID", info->Uidnext);
  Reply(out);
  Reply(select ? fmt::format("{} OK [READ-WRITE] Select completed", tag)
               : fmt::format("{} OK [READ-ONLY] Examine completed", tag));
  return ErrContinue;
}

// A failed deselect is only logged, so callers can still send their own answer.
void Session::endSelection(const Context& ctx) {
  View.Clear();
  if (Error err = Mbox->deselect()) journal::Debug(ctx, err);
}

}  // namespace vorn::imap::session
