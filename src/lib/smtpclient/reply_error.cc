#include "lib/smtpclient/reply_error.h"

#include <fmt/core.h>

namespace vorn::smtpclient {

std::string ReplyError::Text() const {
  return fmt::format("{:03d} {}", code_, msg_);
}

commerr::Error NewReplyError(int code, std::string msg) {
  return commerr::Error(std::make_shared<ReplyError>(code, std::move(msg)));
}

const ReplyError* AsReplyError(const commerr::Error& err) {
  for (commerr::Error e = err; e; e = e.node()->Unwrap()) {
    if (auto* reply = dynamic_cast<const ReplyError*>(e.node())) return reply;
  }
  return nullptr;
}

}  // namespace vorn::smtpclient
