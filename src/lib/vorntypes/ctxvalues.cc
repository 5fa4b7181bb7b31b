/*
 * Puts a shared record into a context and hands it back by reference, so contexts holding the same
 * record see each other's changes.
 */
#include "lib/vorntypes/ctxvalues.h"

#include <cstdio>
#include <cstdlib>

namespace vorn::vorntypes {

CtxValuesStruct& CtxValues(const context::Context& ctx) {
  auto* values = context::ValueAs<std::shared_ptr<CtxValuesStruct>>(
      ctx, kCtxValuesKey);
  // A stored null pointer aborts just like a missing entry.
  if (values == nullptr || *values == nullptr) {
    std::fputs("context carries no ctx_values\n", stderr);
    std::abort();
  }
  return **values;
}

context::Context WithCtxValues(const context::Context& ctx,
                               std::shared_ptr<CtxValuesStruct> values) {
  return ctx.WithValue(kCtxValuesKey, std::move(values));
}

}  // namespace vorn::vorntypes
