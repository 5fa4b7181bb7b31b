/*
 * Maps the code of the milter's final answer to what the SMTP server does, and to the reply it
 * gives when refusing. RefusalReply goes through FinalVerdict, so the two cannot disagree.
 */
#include <cctype>

#include "milter/milter.h"

namespace vorn::milter {

namespace {

// A reply of a milter may only refuse: a code of class 4 or 5.
bool IsRefusal(const std::string& reply) {
  // The size test comes first and guards the indexing. "421" alone passes; "5500 odd" fails
  // because its fourth character is neither space nor hyphen.
  return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') &&
         std::isdigit(static_cast<unsigned char>(reply[1])) &&
         std::isdigit(static_cast<unsigned char>(reply[2])) &&
         (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
}

}  // namespace

Verdict FinalVerdict(const lastAction& action) {
  switch (action.Code) {
    case 'a':
    case 'c':
      return Verdict::kAccept;
    case 'd':
      return Verdict::kDiscard;
    case 't':
      return Verdict::kTempFail;
    case 'y':
      return IsRefusal(action.ResMessage) ? Verdict::kReply : Verdict::kReject;
    default:
      // Any other code refuses the message, including the initial 0.
      return Verdict::kReject;
  }
}

std::string RefusalReply(const lastAction& action) {
  switch (FinalVerdict(action)) {
    case Verdict::kTempFail:
      return "451 Temporary error. Try again later";
    case Verdict::kReply:
      return action.ResMessage;
    default:
      return "554 Can't accept message.";
  }
}

}  // namespace vorn::milter
