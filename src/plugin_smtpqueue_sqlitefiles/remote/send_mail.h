// One SMTP transaction with a remote server: greeting, opportunistic
// STARTTLS (with an optional clear-text retry), authentication, the message
// and QUIT.
#pragma once

#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/smtpclient/client.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {

struct Credentials {
  std::string user;
  std::string pass;
};

struct Transaction {
  std::string addr;          // "host:port", an IPv6 literal in brackets
  std::string local_name;    // our name in EHLO and HELO
  std::string sni;           // the server's name, sent in the TLS handshake
  std::string tls_min;       // "1.0" to "1.3", or "" for the library default
  bool allow_plain = false;  // a failed STARTTLS may go on in clear text
  // With credentials the server's certificate must be valid for `sni`.
  std::optional<Credentials> credentials;
  smtpclient::Timeouts timeouts;
};

// The minimum TLS version for the "RemoteTLSMinVer" setting text; "" (the
// library's default) for texts the table does not name.
std::string TlsMinVersion(const std::string& setting);

// Sends `message` from `from` to `to`; the reply text to the end of data.
// A server reply error is returned untraced so that its code reaches the
// caller; once the end of data got its reply the transaction has succeeded,
// whatever QUIT answers.
commerr::Result<std::string> SendMail(const Transaction& t,
                                      const std::string& from,
                                      const std::string& to,
                                      const std::string& message);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
