#include "lib/smtpclient/reply_error.h"

#include <fmt/core.h>

namespace vorn::smtpclient {

std::string ReplyError::Text() const {
  return fmt::format("{:03d} {}", code_, msg_);
}

commerr::Error NewReplyError(int code, std::string msg, Answered to) {
  return commerr::Error(std::make_shared<ReplyError>(code, std::move(msg), to));
}

const ReplyError* AsReplyError(const commerr::Error& err) {
  // Walks from the outermost wrapper inwards, so the first reply error met wins. The pointer is
  // borrowed from the chain and must not outlive it.
  for (commerr::Error e = err; e; e = e.node()->Unwrap()) {
    if (auto* reply = dynamic_cast<const ReplyError*>(e.node())) return reply;
  }
  return nullptr;
}

const ReplyError* FinalRefusal(const commerr::Error& err) {
  const ReplyError* reply = AsReplyError(err);
  // A 550 to RCPT is returned; a 450 to RCPT or a 550 to EHLO gives null.
  return reply && reply->To() == Answered::kMessage && reply->Code() >= 500 &&
                 reply->Code() <= 599
             ? reply
             : nullptr;
}

}  // namespace vorn::smtpclient
