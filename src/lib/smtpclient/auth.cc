/*
 * Drives the AUTH exchange for whichever mechanism is given: each 334 reply is decoded and passed
 * to Next as a challenge, a 235 as the closing success text, and other codes become a ReplyError.
 */
#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::Auth(smtpclient::Auth& mechanism) {
  if (Error err = hello()) return err;
  auto start = mechanism.Start(ServerInfo{server_name_, tls_, auth_});
  if (!start) {
    Quit();
    return start.error();
  }
  auto& [name, first] = *start;
  std::string line = fmt::format("AUTH {}", name);
  if (!first.empty()) line += " " + helpers::Base64Encode(first);
  // Code 0 lets every reply code through, because the loop tells 334, 235 and refusals apart
  // itself.
  auto reply = text_.Cmd(0, line);
  while (reply) {
    Result<std::optional<std::string>> resp;
    if (reply->code == 334) {
      auto challenge = helpers::Base64Decode(reply->text);
      if (!challenge) {
        resp = commerr::Fail(commerr::New(
            "smtp: challenge is not valid base64: " + reply->text));
      } else {
        resp = mechanism.Next(*challenge, true);
      }
    } else if (reply->code == 235) {
      resp = mechanism.Next(reply->text, false);
    } else {
      resp = commerr::Fail(NewReplyError(reply->code, reply->text));
    }
    if (!resp) {
      // Cancels the exchange and ends the conversation.
      text_.Cmd(501, "*");
      Quit();
      return resp.error();
    }
    if (!*resp) return {};
    reply = text_.Cmd(0, helpers::Base64Encode(**resp));
  }
  // Reached when a command got no usable reply; neither "*" nor QUIT is tried then.
  return reply.error();
}

}  // namespace vorn::smtpclient
