#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Result<std::string> Client::Send(const std::string& from, const std::string& to,
                                 std::string_view message) {
  if (Error err = Mail(from)) return commerr::Fail(err);
  if (Error err = Rcpt(to)) return commerr::Fail(err);
  auto data = Data();
  if (!data) return commerr::Fail(data.error());
  if (Error err = data->Write(message)) return commerr::Fail(err);
  auto reply = data->Close();
  if (!reply) return reply;
  // The message is the server's now: a failed QUIT must not make it fail,
  // and be sent again.
  (void)Quit();
  return reply;
}

}  // namespace vorn::smtpclient
