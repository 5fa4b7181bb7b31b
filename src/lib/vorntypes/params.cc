/*
 * Looks up named values in two kinds of map: a missing text parameter is an error, a missing form
 * field reads as empty.
 */
#include "lib/vorntypes/params.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::vorntypes {

commerr::Result<std::string> TextParam(const Params& params,
                                       const std::string& name) {
  auto it = params.find(name);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing; a stored const
  // char* also fails.
  const std::string* text =
      it == params.end() ? nullptr : std::any_cast<std::string>(&it->second);
  if (text == nullptr) {
    return commerr::Fail(commerr::Trace(commerr::New(
        fmt::format("parameter \"{}\" is missing or not a text", name))));
  }
  return *text;
}

const std::string& PostedRef(const FormParams& params, const std::string& key) {
  // Static, so the returned reference outlives the call.
  static const std::string kNone;
  auto it = params.find(key);
  return it == params.end() ? kNone : it->second;
}

}  // namespace vorn::vorntypes
