// A server reply that does not carry the code a command expects. Callers
// find it in an error's chain to tell a refusal of the message itself,
// final, from anything else, which another server or a later try may get
// past.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::smtpclient {

// What a reply answered: the session (the greeting, EHLO, HELO, LHLO,
// STARTTLS, AUTH, QUIT) or the message (MAIL, RCPT, DATA and the end of
// the data).
enum class Answered { kSession, kMessage };

class ReplyError final : public commerr::ErrorNode {
 public:
  ReplyError(int code, std::string msg, Answered to)
      : code_(code), msg_(std::move(msg)), to_(to) {}
  // "<code> <text>", the code in three digits.
  std::string Text() const override;
  int Code() const { return code_; }
  // The reply text; the lines of a multi-line reply joined by a line feed.
  const std::string& Msg() const { return msg_; }
  Answered To() const { return to_; }

 private:
  int code_;
  std::string msg_;
  Answered to_;
};

commerr::Error NewReplyError(int code, std::string msg,
                             Answered to = Answered::kSession);

// The reply error in the chain of `err` (through traces and wrappers), or
// null when there is none.
const ReplyError* AsReplyError(const commerr::Error& err);

// The reply error in the chain of `err` when it is a 5xx answer to the
// message, for its recipient: the one failure that is final. A refused
// greeting, EHLO, LHLO, HELO, STARTTLS or AUTH is a fault of the session
// (a server in maintenance, a wrong port) that the next server or a later
// try may not meet; null for it and for every other failure.
const ReplyError* FinalRefusal(const commerr::Error& err);

}  // namespace vorn::smtpclient
