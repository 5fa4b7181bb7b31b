#include "mailengine/smtp/session/session.h"

namespace vorn::session {

// The sender is taken as given; it is judged when the message comes.
// Extension parameters after the address are ignored.
Error Session::cmdMail(const Context&, const std::string& params) {
  std::string_view word = params;
  word = word.substr(0, word.find(' '));
  if (!heloEhloGot) {
    Reply("503 You need HELO/EHLO first.");
    return ErrContinue;
  }
  size_t first = word.find_first_not_of(" '\"");
  size_t last = word.find_last_not_of(" '\"");
  Sender = first == std::string_view::npos
               ? std::string()
               : std::string(word.substr(first, last - first + 1));
  if (Sender == "<>") Sender.clear();
  Reply("250 OK");
  senderGot = true;
  return ErrContinue;
}

}  // namespace vorn::session
