// The error of the WebDAV layer: an HTTP status code with a wrapped error.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::caldav {

// The refusal of a put by a user without write permission.
extern const commerr::Error ErrForbidden;  // "Forbidden"

// Text: the code, a space and its status text, then ": " and the wrapped
// error's text when there is one. Unwraps to `wrapped`.
commerr::Error NewHTTPError(int code, commerr::Error wrapped);
// The code of the first HTTPError in the chain of `err` (through traces and
// wrapping), else 0.
int HTTPErrorCode(const commerr::Error& err);

}  // namespace vorn::caldav
