// Debug lines: written only when the generation's debug flag is on.
#pragma once

#include <string_view>

#include <fmt/core.h>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::journal {

// Writes "[DEBUG] <text>" at priority 4 when debugging is on.
void Debug(const context::Context& ctx, std::string_view text);
// An error is written with its whole text (a traced error with its TRACE).
void Debug(const context::Context& ctx, const commerr::Error& err);

// Any other value in its default text form.
template <typename T>
  requires(!std::is_convertible_v<const T&, std::string_view> &&
           !std::is_same_v<T, commerr::Error>)
void Debug(const context::Context& ctx, const T& value) {
  Debug(ctx, std::string_view(fmt::format("{}", value)));
}

}  // namespace vorn::journal
