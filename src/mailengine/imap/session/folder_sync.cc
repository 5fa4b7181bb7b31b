// How the client hears of changes of the selected folder: its messages are
// numbered as in the session's view, which follows the folder only when an
// expunge may be reported (RFC 3501 section 7.4.1).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/fetch_text.h"
#include "mailengine/imap/session/session.h"
#include "util/output.h"

namespace vorn::imap::session {
namespace {

// Item texts longer than this go out in pieces of this size, each written
// at once, so that a large message never sits whole in a send buffer.
constexpr size_t kFetchPiece = 32768;

}  // namespace

void Session::expungeReply(const Context&, const std::vector<uint64_t>& nums) {
  if (nums.empty()) return;
  std::string out;
  for (uint64_t num : nums) {
    if (!out.empty()) out += "\r\n";
    out += fmt::format("* {} EXPUNGE", num);
  }
  Reply(out);
}

commerr::Result<bool> Session::syncView(const Context& ctx) {
  const size_t known = View.Size();
  auto gone = View.Sync(ctx, *Mbox->Selected);
  if (!gone) return commerr::Fail(commerr::Trace(gone.error()));
  expungeReply(ctx, *gone);
  return View.Size() + gone->size() > known;
}

Error Session::countersReply(const Context& ctx, uint64_t recent) {
  auto added = syncView(ctx);
  if (!added) return commerr::Trace(added.error());
  Reply(fmt::format("* {} EXISTS\r\n* {} RECENT", View.Size(),
                    std::min<uint64_t>(recent, View.Size())));
  return {};
}

Error Session::flagsReply(const Context&, std::string& out, bool always) {
  auto version = Mbox->Selected->IndexVersion();
  if (!version) return commerr::Trace(version.error());
  auto flags = Mbox->Selected->ExistingFlags();
  if (!flags) return commerr::Trace(flags.error());
  if (!always && *flags == knownFlags_) {
    flagsVersion_ = *version;
    return {};
  }
  std::string names = fmt::format("{}", fmt::join(*flags, " "));
  std::string permanent = "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n";
  if (!Mbox->Selected->IsReadOnly()) {
    // A new keyword can be kept only while the folder has room for one.
    auto open = Mbox->Selected->TakesNewKeywords();
    if (!open) return commerr::Trace(open.error());
    permanent = fmt::format("* OK [PERMANENTFLAGS ({}{})] Flags permitted.\r\n",
                            names, *open ? " \\*" : "");
  }
  // Known only once the lines are made: a failure leaves them to the next
  // report.
  flagsVersion_ = *version;
  knownFlags_ = *std::move(flags);
  out += fmt::format("* FLAGS ({})\r\n", names);
  out += permanent;
  return {};
}

Error Session::announceFlagsOf(const Context& ctx, std::string& out,
                               std::string_view items) {
  auto list = ItemValue(items, "FLAGS");
  if (!list || list->size() < 2) return {};
  std::string_view names = list->substr(1, list->size() - 2);
  while (!names.empty()) {
    const std::string_view name = names.substr(0, names.find(' '));
    if (std::ranges::find(knownFlags_, name) == knownFlags_.end()) {
      return flagsReply(ctx, out, false);
    }
    names.remove_prefix(std::min(names.size(), name.size() + 1));
  }
  return {};
}

void Session::fetchLine(const Context& ctx, uint64_t seq,
                        std::string_view items) {
  std::string& out = batch_.Buf();
  if (Error err = announceFlagsOf(ctx, out, items)) {
    journal::Debug(ctx, commerr::Trace(err));
  }
  fmt::format_to(std::back_inserter(out), "* {} FETCH (", seq);
  if (items.size() > kFetchPiece) {
    batch_.Flush(ctx, *Conn);
    for (size_t at = 0; at < items.size(); at += kFetchPiece)
      util::AppendMsg(ctx, *Conn, items.substr(at, kFetchPiece));
  } else {
    out.append(items);
  }
  out.append(")\r\n");
  batch_.MaybeFlush(ctx, *Conn);
}

Error Session::reportChanges(const Context& ctx) {
  if (Error err = Mbox->Selected->Reconcile()) return commerr::Trace(err);
  auto version = Mbox->Selected->IndexVersion();
  if (!version) return commerr::Trace(version.error());
  if (*version != flagsVersion_) {
    std::string flags;
    if (Error err = flagsReply(ctx, flags, false)) return err;
    if (!flags.empty()) {
      flags.resize(flags.size() - 2);
      Reply(flags);
    }
  }
  auto stale = View.Stale(ctx, *Mbox->Selected);
  if (!stale) return commerr::Trace(stale.error());
  if (*stale) {
    auto added = syncView(ctx);
    if (!added) return commerr::Trace(added.error());
    if (*added) Reply(fmt::format("* {} EXISTS", View.Size()));
  }
  // Numbered as the view now stands; a message not announced yet gets its
  // flags with the FETCH that follows its EXISTS.
  Error err =
      Mbox->Selected->FlagUpdates([&](uint64_t uid, std::string_view names) {
        uint64_t seq = View.Seq(uid);
        if (seq == 0) return;
        fetchLine(ctx, seq, fmt::format("FLAGS ({})", names));
      });
  batch_.Flush(ctx, *Conn);
  return err ? commerr::Trace(err) : Error();
}

Error Session::releaseHeld(const Context& ctx) {
  holdTag_.clear();
  if (held_.empty()) return {};
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  // The command's own replies go out even when the changes cannot be
  // read now; the next command reports them.
  if (Mbox && Mbox->Selected) {
    if (Error err = reportChanges(ctx)) journal::Debug(ctx, err);
  }
  for (const std::string& line : held) Reply(line);
  return {};
}

}  // namespace vorn::imap::session
