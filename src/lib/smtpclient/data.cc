#include <algorithm>

#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Result<DataCloser> Client::Data() {
  if (auto reply = text_.Cmd(354, "DATA", Answered::kMessage); !reply) {
    return commerr::Fail(reply.error());
  }
  return DataCloser(this, text_.OpenData());
}

Error DataCloser::Write(std::string_view data) {
  return client_->text_.WriteData(id_, data);
}

Result<std::string> DataCloser::Close() { return client_->EndData(id_); }

Result<std::string> Client::EndData(uint64_t id) {
  if (Error err = text_.EndData(id)) return commerr::Fail(err);
  // An LMTP server answers once for every accepted recipient; all must have
  // taken the message. Every reply is read so the connection stays in step.
  int replies = lmtp_ ? std::max(accepted_rcpts_, 1) : 1;
  Result<std::string> result;
  for (int i = 0; i < replies; ++i) {
    auto reply = text_.ReadReply(250, Answered::kMessage);
    if (!reply) {
      if (!AsReplyError(reply.error())) return commerr::Fail(reply.error());
      if (result) result = commerr::Fail(reply.error());
      continue;
    }
    if (result) result = std::move(reply->text);
  }
  return result;
}

}  // namespace vorn::smtpclient
