/*
 * Carries one message through an SMTP session: Connect dials and greets, StartTLS encrypts if the
 * server offers it, and Deliver logs in and sends. When STARTTLS fails and clear text is allowed,
 * SendMail starts over on a new connection. Errors go through Pass, which leaves server replies
 * untraced.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/send_mail.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/net/tls.h"
#include "lib/smtpclient/auth.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using commerr::Error;
using commerr::Result;

// Server replies go back as they are; everything else traced.
Error Pass(Error err) {
  if (smtpclient::AsReplyError(err) != nullptr) return err;
  return commerr::Trace(std::move(err));
}

// The host part of "host:port" or "[v6]:port".
std::string HostOf(const std::string& addr) {
  // "[::1]:25" has its bracket at index 4, so 3 characters from index 1 give "::1". Other forms
  // are cut at the last colon.
  if (!addr.empty() && addr[0] == '[') {
    return addr.substr(1, addr.find(']') - 1);
  }
  return addr.substr(0, addr.rfind(':'));
}

Result<std::unique_ptr<smtpclient::Client>> Connect(const Transaction& t) {
  auto client = smtpclient::Dial(t.addr, t.timeouts);
  if (!client) return commerr::Fail(Pass(client.error()));
  if (Error err = (*client)->Hello(t.local_name)) {
    (*client)->Close();
    return commerr::Fail(Pass(err));
  }
  return client;
}

Error StartTLS(const Transaction& t, smtpclient::Client& client) {
  // The second argument asks for a valid certificate. It is set only with credentials, so a
  // password is not sent over TLS to an unverified server, while plain delivery accepts whatever
  // certificate is shown.
  auto config = net::TlsConfig::Client(t.tls_min, t.credentials.has_value());
  if (!config) return commerr::Trace(config.error());
  return client.StartTLS(*config, t.sni);
}

Result<std::string> Deliver(const Transaction& t, smtpclient::Client& client,
                            const std::string& from, const std::string& to,
                            const std::string& message) {
  if (t.credentials) {
    if (!client.Extension("AUTH").first) {
      // Fails before the message is offered. This is no server reply, so the caller finds no code
      // in it.
      return commerr::Fail(commerr::New("smtp: server doesn't support AUTH"));
    }
    auto auth = smtpclient::PlainAuth("", t.credentials->user,
                                      t.credentials->pass, HostOf(t.addr));
    if (Error err = client.Auth(*auth)) return commerr::Fail(Pass(err));
  }
  auto reply = client.Send(from, to, message);
  if (!reply) return commerr::Fail(Pass(reply.error()));
  return reply;
}

}  // namespace

std::string TlsMinVersion(const std::string& setting) {
  // An unset setting means 1.2, unlike an unknown text such as "1.1", which gives "".
  if (setting.empty()) return "1.2";
  if (setting == "1.0" || setting == "1.2" || setting == "1.3") return setting;
  return "";
}

Result<std::string> SendMail(const Transaction& t, const std::string& from,
                             const std::string& to,
                             const std::string& message) {
  auto client = Connect(t);
  if (!client) return commerr::Fail(client.error());
  if ((*client)->Extension("STARTTLS").first) {
    if (Error err = StartTLS(t, **client)) {
      (*client)->Close();
      if (!t.allow_plain) return commerr::Fail(Pass(err));
      // The old connection is closed, so the retry greets the server anew. It goes straight to
      // Deliver and does not try STARTTLS again, even if it is offered.
      client = Connect(t);
      if (!client) return commerr::Fail(client.error());
    }
  }
  // The result is kept before the connection closes, so nothing that happens at QUIT can change
  // it.
  auto reply = Deliver(t, **client, from, to, message);
  (*client)->Close();
  return reply;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
