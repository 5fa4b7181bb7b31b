/*
 * Answers STATUS for a named folder. The requested items are upper-cased and checked one by one
 * against validStatEl before the engine is asked, so one unknown item refuses the whole command.
 * The answer is then put together from the engine's figures, in the table's order and not the
 * client's.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/helpers/uc/uc.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {
namespace {

// The items STATUS knows, in the order of its answer.
constexpr std::array<std::string_view, 7> validStatEl = {
    "MESSAGES", "RECENT",  "UIDNEXT", "UIDVALIDITY",
    "UNSEEN",   "DELETED", "SIZE"};

// Whatever matches no name above gets the size, so an item added to validStatEl needs its own line
// here too.
uint64_t Value(const vorntypes::ImapMboxInfo& info, std::string_view item) {
  if (item == "MESSAGES") return info.Exists;
  if (item == "RECENT") return info.Recent;
  if (item == "UIDNEXT") return info.Uidnext;
  if (item == "UIDVALIDITY") return info.Uidvalidity;
  if (item == "UNSEEN") return info.Unseen;
  if (item == "DELETED") return info.Deleted;
  return info.Size;
}

}  // namespace

Error Session::cmdStatus(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  std::vector<std::string> items;
  std::string_view rest = p.at("elements");
  // Splits at single spaces: "messages unseen" yields MESSAGES, then UNSEEN, where no space is
  // found and the loop ends. An empty list or a double space makes an empty item, which is
  // refused.
  while (true) {
    size_t space = rest.find(' ');
    std::string item = uc::ToUpper(rest.substr(0, space));
    if (std::find(validStatEl.begin(), validStatEl.end(), item) ==
        validStatEl.end()) {
      Reply(fmt::format(
          "{} BAD Error in IMAP command STATUS: Invalid status item {}.", tag,
          item));
      return ErrContinue;
    }
    items.push_back(std::move(item));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  auto info = Mbox->FolderStatus(ctx, name, items);
  if (!info) {
    return folderReply(ctx, FolderCmd::kStatus, info.error(), name, tag, "");
  }
  std::string answer;
  // Going through the table also drops duplicates: "UNSEEN MESSAGES UNSEEN" is answered as
  // "MESSAGES 3 UNSEEN 1".
  for (std::string_view item : validStatEl) {
    if (std::find(items.begin(), items.end(), item) == items.end()) continue;
    if (!answer.empty()) answer += ' ';
    answer += fmt::format("{} {}", item, Value(*info, item));
  }
  Reply(fmt::format("* STATUS {} ({})", name, answer));
  Reply(fmt::format("{} OK STATUS completed.", tag));
  return ErrContinue;
}

}  // namespace vorn::imap::session
