#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::Rcpt(const std::string& to) {
  if (Error err = ValidateLine(to)) return err;
  // 251 (forwarded) and 252 (not verified) accept the recipient too.
  if (auto reply =
          text_.Cmd(25, fmt::format("RCPT TO:<{}>", to), Answered::kMessage);
      !reply) {
    return reply.error();
  }
  ++accepted_rcpts_;
  return {};
}

}  // namespace vorn::smtpclient
