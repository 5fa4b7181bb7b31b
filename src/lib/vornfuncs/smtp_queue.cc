/*
 * Reads and writes the setting that names the chosen SMTP queue plugin, with an empty name
 * standing for no choice.
 */
#include "lib/vornfuncs/smtp_queue.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"

namespace vorn::vornfuncs {

commerr::Result<std::optional<vorntypes::SmtpQueue>> GetSmtpQueue(
    const context::Context& ctx) {
  auto name = vornsettings::FromContext(ctx).System.SmtpQueue.Get(ctx);
  if (!name) {
    // The cause goes only to the journal, because the caller gets a fixed error in its place.
    journal::Debug(ctx, commerr::Trace(name.error()));
    return commerr::Fail(vornerrors::ErrSmtpQueueNoQueue);
  }
  // A key never written also reads as empty, so unset and cleared look the same.
  if (name->empty()) return std::nullopt;
  return vorntypes::SmtpQueue{.PluginName = *std::move(name)};
}

commerr::Error SetSmtpQueue(const context::Context& ctx,
                            const vorntypes::SmtpQueue& queue) {
  const auto& holder = vornsettings::FromContext(ctx).System.SmtpQueue;
  commerr::Error err = noerrors::PanicToError([&] {
    // A failed read raises here, before the write, so the stored name stays as it was.
    if (holder.MustGet(ctx) != queue.PluginName) {
      holder.MustSet(ctx, queue.PluginName);
    }
  });
  if (err) return commerr::Trace(err);
  return {};
}

}  // namespace vorn::vornfuncs
