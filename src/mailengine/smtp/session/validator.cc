#include "mailengine/smtp/session/validator.h"

#include "lib/commerr/commerr.h"

namespace vorn::session {

// Recipients are not accepted until the recipient checks exist: every RCPT
// after MAIL is a temporary failure.
commerr::Error validator::Rcpt(const context::Context&, const std::string&,
                               Session&) const {
  static const commerr::Error not_built =
      commerr::New("recipient checks not available");
  return commerr::Trace(not_built);
}

}  // namespace vorn::session
