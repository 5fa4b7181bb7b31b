// A context carrying a generation's values, for unit tests.
#pragma once

#include <memory>

#include "lib/context/context.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::testing {

inline context::Context CtxWith(std::shared_ptr<vorntypes::CtxValuesStruct> values) {
  return vorntypes::WithCtxValues(context::Context::Background(),
                                  std::move(values));
}

inline std::shared_ptr<vorntypes::CtxValuesStruct> DebugValues(bool debug) {
  auto values = std::make_shared<vorntypes::CtxValuesStruct>();
  values->Debug = debug;
  return values;
}

}  // namespace vorn::testing
