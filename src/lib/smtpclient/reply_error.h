// A server reply that does not carry the code a command expects. Callers
// find it in an error's chain to tell a temporary (4xx) from a permanent
// (5xx) refusal.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::smtpclient {

class ReplyError final : public commerr::ErrorNode {
 public:
  ReplyError(int code, std::string msg) : code_(code), msg_(std::move(msg)) {}
  // "<code> <text>", the code in three digits.
  std::string Text() const override;
  int Code() const { return code_; }
  // The reply text; the lines of a multi-line reply joined by a line feed.
  const std::string& Msg() const { return msg_; }

 private:
  int code_;
  std::string msg_;
};

commerr::Error NewReplyError(int code, std::string msg);

// The reply error in the chain of `err` (through traces and wrappers), or
// null when there is none.
const ReplyError* AsReplyError(const commerr::Error& err);

}  // namespace vorn::smtpclient
