/*
 * Answers the PLAIN mechanism in a single step: Start checks the server and returns the
 * mechanism's name with the full credentials, and Next accepts only the end of the exchange. The
 * checks come first, so a refused server gets no credentials.
 */
#include "lib/commerr/commerr.h"
#include "lib/smtpclient/auth.h"

namespace vorn::smtpclient {
namespace {

bool IsLocalhost(const std::string& name) {
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

class PlainAuthImpl final : public Auth {
 public:
  PlainAuthImpl(std::string identity, std::string username,
                std::string password, std::string host)
      : identity_(std::move(identity)),
        username_(std::move(username)),
        password_(std::move(password)),
        host_(std::move(host)) {}

  commerr::Result<std::pair<std::string, std::string>> Start(
      const ServerInfo& server) override {
    // The password would cross the network in the clear.
    if (!server.TLS && !IsLocalhost(server.Name)) {
      return commerr::Fail(commerr::New("unencrypted connection"));
    }
    // Ties the password to the host it was given for; this also holds on localhost and under TLS.
    if (server.Name != host_) {
      return commerr::Fail(commerr::New("wrong host name"));
    }
    std::string resp = identity_;
    // Added as a character, since appending the literal "\0" would add nothing. An empty identity
    // with user "u" and password "p" gives the four bytes NUL, u, NUL, p.
    resp.push_back('\0');
    resp.append(username_);
    resp.push_back('\0');
    resp.append(password_);
    return std::pair<std::string, std::string>("PLAIN", std::move(resp));
  }

  commerr::Result<std::optional<std::string>> Next(std::string_view,
                                                   bool more) override {
    // Start has already sent everything, so there is nothing left to answer a challenge with.
    if (more) {
      return commerr::Fail(commerr::New("unexpected server challenge"));
    }
    return std::optional<std::string>();
  }

 private:
  std::string identity_, username_, password_, host_;
};

}  // namespace

std::unique_ptr<Auth> PlainAuth(std::string identity, std::string username,
                                std::string password, std::string host) {
  return std::make_unique<PlainAuthImpl>(std::move(identity),
                                         std::move(username),
                                         std::move(password), std::move(host));
}

}  // namespace vorn::smtpclient
