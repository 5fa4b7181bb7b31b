/*
 * Checks the context's debug flag before anything else, so that neither the prefix nor an error's
 * text is put together for a line nobody wants.
 */
#include "lib/journal/journal.h"

#include "lib/journal/sink.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::journal {

void Debug(const context::Context& ctx, std::string_view text) {
  if (!vorntypes::CtxValues(ctx).Debug) return;
  Send(4, fmt::format("[DEBUG] {}", text));
}

void Debug(const context::Context& ctx, const commerr::Error& err) {
  if (!vorntypes::CtxValues(ctx).Debug) return;
  Send(4, fmt::format("[DEBUG] {}", err.Text()));
}

}  // namespace vorn::journal
