// A value typed into a form that cannot be taken: the error names the field
// by the label the form shows and says what the field needs, so that the
// form can be shown again with that message and the typed values.
#pragma once

#include <optional>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::commerr {

// "Поле «<label>»: <need>".
Error Refuse(const std::string& label, const std::string& need);

// The message of the refusal that `err` is or wraps (through traces and
// wrappers); none when the failure is not a refused value.
std::optional<std::string> RefusalText(const Error& err);

}  // namespace vorn::commerr
