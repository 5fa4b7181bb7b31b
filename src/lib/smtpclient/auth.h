// Authentication mechanisms of the client's AUTH exchange, and PLAIN.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::smtpclient {

// What a mechanism may know of the server before it starts.
struct ServerInfo {
  std::string Name;               // the name the client was made with
  bool TLS = false;               // the connection is encrypted
  std::vector<std::string> Auth;  // the mechanisms the server lists
};

class Auth {
 public:
  virtual ~Auth() = default;
  // The mechanism's name and its first response (may be empty); a failure
  // refuses to authenticate with this server.
  virtual commerr::Result<std::pair<std::string, std::string>> Start(
      const ServerInfo& server) = 0;
  // Answers a decoded challenge (`more`) or the final success text; no
  // response ends the exchange.
  virtual commerr::Result<std::optional<std::string>> Next(
      std::string_view from_server, bool more) = 0;
};

// PLAIN for `username` acting as `identity` (usually empty). It sends the
// password only over TLS or to a loopback name, and only to a server known
// by `host`.
std::unique_ptr<Auth> PlainAuth(std::string identity, std::string username,
                                std::string password, std::string host);

}  // namespace vorn::smtpclient
