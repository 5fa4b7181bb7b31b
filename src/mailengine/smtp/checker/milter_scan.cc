/*
 * Has the milter judge a message and, if it asks for changes, builds the changed message in a new
 * queue buffer. A scan that is switched off, fails or asks for no change leaves the message in
 * use; a refusal comes back as accepted being false. Once a replacement is returned the old
 * message has been destroyed, so the caller must go on with the new one.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/checker/checker.h"
#include "mailengine/smtp/checker/rewrite.h"
#include "milter/milter.h"

namespace vorn::smtp::checker {
namespace {

std::string Join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

void LogChanges(const std::string& sender,
                const std::vector<std::string>& rcpts,
                const milter::lastAction& action) {
  if (!action.Subject.empty())
    logutils::MilterInfo(sender, rcpts, "new subject: " + action.Subject);
  if (!action.AddHeaders.empty()) {
    std::vector<std::string> names;
    // Names alone are written, not the values.
    for (const auto& h : action.AddHeaders) names.push_back(h.first);
    logutils::MilterInfo(sender, rcpts, "add headers: " + Join(names));
  }
  if (!action.ChangeHeaders.empty()) {
    std::vector<std::string> items;
    // A change to the second X-Tag field reads "X-Tag (#2)".
    for (const auto& c : action.ChangeHeaders)
      items.push_back(fmt::format("{} (#{})", c.Key, c.Idx));
    logutils::MilterInfo(sender, rcpts, "change headers: " + Join(items));
  }
  if (!action.Body.empty())
    logutils::MilterInfo(sender, rcpts, "body modified");
}

}  // namespace

Result<ScanResult> checker::MilterScan(const Context& ctx,
                                       const std::string& sender,
                                       const std::vector<std::string>& rcpts,
                                       MessageReaderWriter& message) const {
  auto on = vornsettings::FromContext(ctx).SpamAV.MilterScan.Get(ctx);
  if (!on) return commerr::Fail(commerr::Trace(on.error()));
  if (!*on) return ScanResult{};
  auto action = milter::CheckMsg(ctx, ip, port, helo, sender, rcpts, message);
  // A milter that cannot be reached or fails does not stop mail: the default result counts as
  // accepted.
  if (!action) {
    journal::Debug(
        ctx, fmt::format("milter engine failed: {}", action.error().Text()));
    return ScanResult{};
  }
  logutils::MilterInfo(sender, rcpts, "response: " + action->ResMessage);
  if (!action->Accept) {
    logutils::MilterWarn(sender, rcpts, "was not accepted.");
    return ScanResult{.accepted = false};
  }
  if (!HasChanges(*action)) return ScanResult{};

  auto queue = vorntypes::CtxValues(ctx).Queue();
  if (!queue)
    return commerr::Fail(commerr::Trace(commerr::New("no open queue")));
  // The new buffer is taken before the old message is touched, so a queue that cannot give one
  // leaves the message whole.
  auto fresh = queue->GetTempReaderWriter(ctx);
  if (!fresh) return commerr::Fail(commerr::Trace(fresh.error()));
  // The scan may have moved the read position, and Rewrite needs the message from its first byte.
  if (auto pos = message.Seek(0, vorntypes::kSeekStart); !pos)
    return commerr::Fail(commerr::Trace(pos.error()));
  auto text = message.ReadAll();
  if (!text) return commerr::Fail(commerr::Trace(text.error()));
  // The text must be in memory by now, as it cannot be read from the message afterwards.
  if (Error err = message.Destroy()) return commerr::Fail(commerr::Trace(err));

  LogChanges(sender, rcpts, *action);
  std::string rebuilt = Rewrite(*text, *action);
  if (auto n = (*fresh)->Write(rebuilt); !n)
    return commerr::Fail(commerr::Trace(n.error()));
  // The position is left behind the written text, so a reader has to seek to the start first.
  return ScanResult{.accepted = true, .replacement = *fresh};
}

}  // namespace vorn::smtp::checker
