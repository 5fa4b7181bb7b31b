/*
 * Opens a message by naming its sender, greeting the server first if needed and adding parameters
 * only for extensions it listed.
 */
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::Mail(const std::string& from) {
  if (Error err = ValidateLine(from)) return err;
  if (Error err = hello()) return err;
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (ext_) {
    if (ext_->contains("8BITMIME")) line += " BODY=8BITMIME";
    if (ext_->contains("SMTPUTF8")) line += " SMTPUTF8";
  }
  // EndData reads one reply per accepted recipient in LMTP, so a count left from an earlier
  // message would make it wait for replies that do not come.
  accepted_rcpts_ = 0;
  if (auto reply = text_.Cmd(250, line, Answered::kMessage); !reply)
    return reply.error();
  return {};
}

}  // namespace vorn::smtpclient
