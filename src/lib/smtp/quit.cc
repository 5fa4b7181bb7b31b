/*
 * Ends an SMTP session, closing the connection only after QUIT gets its 221.
 */
#include "lib/commerr/commerr.h"
#include "lib/smtp/client.h"

namespace vorn::smtp {

Error Client::Quit() {
  if (Error err = hello()) return err;
  if (auto reply = text_.Cmd(221, "QUIT"); !reply) return reply.error();
  return Close();
}

}  // namespace vorn::smtp
