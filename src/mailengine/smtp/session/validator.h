// The checks behind RCPT: whether a recipient may be accepted.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::session {

class Session;

// Holds no state: everything it decides comes from its arguments, the
// session and the settings.
struct validator {
  // One of the ErrValidate values for RCPT, or another (traced) error. On
  // ErrValidateOK the recipients have been added to the session.
  commerr::Error Rcpt(const context::Context& ctx, const std::string& arg,
                      Session& s) const;
};

}  // namespace vorn::session
