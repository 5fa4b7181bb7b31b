#include "lib/vorntypes/params.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"

namespace vorn::vorntypes {

commerr::Result<std::string> TextParam(const Params& params,
                                       const std::string& name) {
  auto it = params.find(name);
  const std::string* text =
      it == params.end() ? nullptr : std::any_cast<std::string>(&it->second);
  if (text == nullptr) {
    return commerr::Fail(commerr::Trace(commerr::New(
        fmt::format("parameter \"{}\" is missing or not a text", name))));
  }
  return *text;
}

}  // namespace vorn::vorntypes
