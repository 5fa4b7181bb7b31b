/*
 * Builds the alert box and the error page; TracedServerError journals the error with its trace and
 * then returns the same fixed page whatever went wrong.
 */
#include "ctl_ng/tools/tools.h"
#include "lib/journal/journal.h"

namespace vorn::ctl_ng::tools {

El Error(const std::string& message) {
  return elements::DivLine({{"class", "alert alert-danger"}, {"role", "alert"}},
                           {elements::Text(message)});
}

tk::Result ServerError() {
  return {.Title = "Ошибка", .Block = Error("ошибка сервера")};
}

tk::Result TracedServerError(const Context& ctx, const commerr::Error& err) {
  journal::Debug(ctx, commerr::Trace(err));
  return ServerError();
}

}  // namespace vorn::ctl_ng::tools
