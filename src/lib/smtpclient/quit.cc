/*
 * Ends the session with QUIT and closes the connection only after a 221.
 */
#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::Quit() {
  if (Error err = hello()) return err;
  if (auto reply = text_.Cmd(221, "QUIT"); !reply) return reply.error();
  return Close();
}

}  // namespace vorn::smtpclient
