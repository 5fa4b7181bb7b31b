/*
 * Answers LIST and LSUB through one routine, which differs only in the engine call and the word it
 * prints. Each folder record becomes one untagged line, and the tagged OK follows them.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {
namespace {

// An empty list gives an empty string, since front() on an empty vector is undefined.
std::string First(const std::vector<std::string>& parts) {
  return parts.empty() ? std::string() : parts.front();
}

}  // namespace

Error Session::cmdList(const Context& ctx, const Params& p) {
  return doList(ctx, p, false);
}

Error Session::cmdLsub(const Context& ctx, const Params& p) {
  return doList(ctx, p, true);
}

Error Session::doList(const Context& ctx, const Params& p, bool subscribed) {
  const char* word = subscribed ? "LSUB" : "LIST";
  auto records = subscribed
                     ? Mbox->ListSubscribedFolders(ctx, p.at("base"), p.at("f"))
                     : Mbox->ListFolders(ctx, p.at("base"), p.at("f"));
  if (!records) return ServerFailure(ctx, p.at("tag"), word, records.error());
  for (const mbox::FolderRecord& r : *records) {
    // Attributes \Noselect and \Marked, delimiter "." and name Work give "* LIST (\Noselect
    // \Marked) . Work"; nothing is quoted here.
    Reply(fmt::format("* {} ({}) {} {}", word, fmt::join(r.Attributes, " "),
                      First(r.Delimiter), First(r.Name)));
  }
  Reply(fmt::format("{} OK {} completed.", p.at("tag"), word));
  return ErrContinue;
}

}  // namespace vorn::imap::session
