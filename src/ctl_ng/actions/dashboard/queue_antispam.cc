/*
 * Shows the state of the outgoing mail queue and of the milter that scans for spam and viruses.
 * The queue block separates a failed lookup, which fails the block, from a queue that is absent or
 * reports a fault, which is shown on the page with a coloured title. The antispam block only
 * reports settings and does not contact the milter.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "lib/vornsettings/settings.h"
#include "panelkit/tk/alert.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::dashboard {

namespace {

// Why the chosen queue does not work, as the queue tells ("" while it
// works); a queue that cannot tell is taken as working.
std::string QueueFault(const Context& ctx, vorntypes::SmtpQueuePlugin& queue) {
  auto fault = queue.Do(ctx, "fault", {});
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so
  // such an answer also counts as no fault.
  const auto* text = fault ? std::any_cast<std::string>(&*fault) : nullptr;
  return text ? *text : "";
}

}  // namespace

Result<El> GetSmtpQueueBlock(const Context& ctx) {
  auto queue = smtpqueue::GetQueueNoOpen(ctx);
  if (!queue) return commerr::Fail(commerr::Trace(queue.error()));
  std::string text, fault;
  // The lookup can succeed and still give null. Then `text` stays empty, which colours the title
  // below.
  if (*queue) {
    auto desc = (*queue)->GetDesc(ctx);
    if (!desc) return commerr::Fail(commerr::Trace(desc.error()));
    text = *desc;
    // Only decorates the line: a queue that does not know its host fails.
    if (auto host = smtpqueue::GetHost(ctx); host && !host->empty()) {
      text = fmt::format("{}, {}", text, *host);
    }
    fault = QueueFault(ctx, **queue);
  }
  std::vector<El> data = {
      elements::DivLine({{"style",
                          "margin-left: auto; margin-right: auto; "
                          "display: flex; justify-content: center;"}},
                        {elements::Text(text)})};
  if (!fault.empty()) {
    data.push_back(tk::Alert("danger", "Очередь не работает. " + fault));
  }
  return Row(RedWhenMissing("Очередь SMTP", text.empty() || !fault.empty()),
             std::move(data));
}

Result<El> GetAntispamBlock(const Context& ctx) {
  const auto& spamav = vornsettings::FromContext(ctx).SpamAV;
  bool scan = spamav.MilterScan.MustGet(ctx);
  std::string host_port = spamav.MilterHostPort.MustGet(ctx);
  // With "h:1" set and scanning on, the text is "h:1, Статус: включен"; with no address it starts
  // at "Статус".
  std::string text =
      fmt::format("{}Статус: {}", host_port.empty() ? "" : host_port + ", ",
                  scan ? "включен" : "выключен");
  return Row(elements::Text("Антиспам/антивирус"),
             {CentredTable("table w-auto", {Row(elements::Text("Milter-агент"),
                                                {elements::Text(text)})})});
}

}  // namespace vorn::ctl_ng::actions::dashboard
