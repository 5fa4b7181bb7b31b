#include <fmt/format.h>
#include <fmt/ranges.h>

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
  if (emptyName(name, tag)) return ErrContinue;
  const bool was_selected = Mbox->Selected != nullptr;
  auto info = select ? Mbox->SelectFolder(ctx, name, false)
                     : Mbox->ExamineFolder(ctx, name);
  if (!info) {
    View.Clear();
    std::string refusal = FolderRefusal(FolderCmd::kSelect, info.error(), name);
    if (refusal.empty()) {
      journal::Debug(ctx, commerr::Trace(info.error()));
      if (refuseShortage(tag, info.error())) return ErrContinue;
      return SyntaxError(tag);
    }
    Reply(fmt::format("{} {}", tag, refusal));
    return ErrContinue;
  }
  // A folder whose messages cannot be read is not left selected.
  auto unselected = [&](const Error& err) {
    if (Error closed = dropSelected()) journal::Debug(ctx, closed);
    if (refuseShortage(tag, err)) return ErrContinue;
    return commerr::Trace(err);
  };
  if (Error err = View.Load(ctx, *Mbox->Selected)) return unselected(err);
  auto flags = Mbox->Selected->ExistingFlags();
  if (!flags) return unselected(flags.error());
  std::string names = fmt::format("{}", fmt::join(*flags, " "));

  std::string out;
  if (was_selected) out += "* OK [CLOSED] Previous mailbox closed.\r\n";
  out += fmt::format("* FLAGS ({})\r\n", names);
  out += select
             ? fmt::format(
                   "* OK [PERMANENTFLAGS ({} \\*)] Flags permitted.\r\n", names)
             : "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n";
  out +=
      fmt::format("* {} EXISTS\r\n* {} RECENT\r\n", View.Size(), info->Recent);
  if (info->Unseen != 0) {
    out += fmt::format("* OK [UNSEEN {0}] Message {0} is first unseen\r\n",
                       info->Unseen);
  }
  out += fmt::format("* OK [UIDVALIDITY {}] UIDs valid\r\n", info->Uidvalidity);
  out += fmt::format("* OK [UIDNEXT {}] Predicted next UID", info->Uidnext);
  Reply(out);
  Reply(select ? fmt::format("{} OK [READ-WRITE] Select completed", tag)
               : fmt::format("{} OK [READ-ONLY] Examine completed", tag));
  return ErrContinue;
}

}  // namespace vorn::imap::session
