#include "lib/commerr/commerr.h"
#include "lib/smtpclient/client.h"

namespace vorn::smtpclient {

Error Client::StartTLS(std::shared_ptr<net::TlsConfig> config,
                       const std::string& server_name) {
  if (Error err = hello()) return err;
  if (auto reply = text_.Cmd(220, "STARTTLS"); !reply) return reply.error();
  text_.StartTLS(std::move(config), server_name);
  tls_ = true;
  // The handshake runs with this first write, so its failure shows here.
  return ehlo();
}

}  // namespace vorn::smtpclient
