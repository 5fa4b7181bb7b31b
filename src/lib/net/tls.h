// TLS over any connection (OpenSSL). The handshake runs at the first Read
// or Write. One task reads and writes a TLS connection; Close may come from
// another task.
#pragma once

#include <memory>
#include <string>

#include "lib/net/conn.h"

namespace vorn::net {

// A server configuration: a certificate chain and its private key.
class TlsConfig {
 public:
  // Reads the PEM files now. `min_version` as for Client.
  static Result<std::shared_ptr<TlsConfig>> Server(
      const std::string& cert_file, const std::string& key_file,
      const std::string& min_version = "");
  // A client configuration; `min_version` is "1.0", "1.1", "1.2" or "1.3"
  // (empty: the library's default); `verify` checks the peer's chain and
  // name against the system's trust store.
  static Result<std::shared_ptr<TlsConfig>> Client(const std::string& min_version,
                                                   bool verify);
  ~TlsConfig();

  void* native() const { return ctx_; }

 private:
  explicit TlsConfig(void* ctx) : ctx_(ctx) {}
  void* ctx_;  // SSL_CTX
};

// Wraps `conn` as the server side of a TLS connection.
std::unique_ptr<Conn> ServerTLS(std::unique_ptr<Conn> conn,
                                std::shared_ptr<TlsConfig> config);
// Wraps `conn` as the client side; `server_name` is sent as SNI and checked
// when the configuration verifies.
std::unique_ptr<Conn> ClientTLS(std::unique_ptr<Conn> conn,
                                std::shared_ptr<TlsConfig> config,
                                const std::string& server_name);

}  // namespace vorn::net
