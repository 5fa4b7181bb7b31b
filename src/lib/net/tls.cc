/*
 * Runs TLS over an existing Conn by giving OpenSSL a custom BIO whose callbacks lead back into the
 * wrapping object, which moves the bytes through the wrapped connection. The TlsConfig factories
 * build the shared SSL_CTX, and ServerTLS and ClientTLS wrap a connection with it. Read and Write
 * complete the handshake before they touch application data. A failure inside a callback is parked
 * in io_error_ until the outer call collects it through Failure.
 */
#include "lib/net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>

#include "lib/commerr/commerr.h"

namespace vorn::net {
namespace {

// Takes the oldest entry of OpenSSL's per-thread error queue and drops the rest, because
// SSL_get_error looks at that queue and a leftover entry would distort the verdict on a later
// call. With an empty queue the text is just what.
std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fmt::format("{}: {}", what, text);
}

class TlsConn;

// A BIO that moves the TLS records through the wrapped connection, so TLS
// works over any Conn and keeps its deadlines.
BIO_METHOD* ConnBioMethod();

class TlsConn final : public Conn {
 public:
  TlsConn(std::unique_ptr<Conn> inner, std::shared_ptr<TlsConfig> config,
          bool server, const std::string& server_name)
      : inner_(std::move(inner)), config_(std::move(config)), server_(server) {
    ssl_ = SSL_new(static_cast<SSL_CTX*>(config_->native()));
    BIO* bio = BIO_new(ConnBioMethod());
    // The BIO holds a raw pointer, so this object must keep its address for life; both factories
    // build it on the heap.
    BIO_set_data(bio, this);
    // The method has no create callback, and OpenSSL refuses to read or write a BIO that is not
    // marked as initialised.
    BIO_set_init(bio, 1);
    // With one BIO for both directions SSL_set_bio takes over its single reference, so SSL_free
    // releases the BIO too.
    SSL_set_bio(ssl_, bio, bio);
    if (server_) {
      SSL_set_accept_state(ssl_);
    } else {
      SSL_set_connect_state(ssl_);
      if (!server_name.empty()) {
        SSL_set_tlsext_host_name(ssl_, server_name.c_str());
        SSL_set1_host(ssl_, server_name.c_str());
      }
    }
  }
  // Sends nothing to the peer: an orderly end needs CloseWrite first.
  ~TlsConn() override { SSL_free(ssl_); }

  Result<size_t> Read(std::span<char> buffer) override {
    if (Error err = Handshake()) return commerr::Fail(err);
    // Waiting outside the library keeps its record buffer released (see
    // SSL_MODE_RELEASE_BUFFERS) while the peer is silent.
    if (Error err = WaitReadable()) return commerr::Fail(err);
    size_t got = 0;
    int rc = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got);
    if (rc == 1) return got;
    int reason = SSL_get_error(ssl_, rc);
    // The peer sent its close notification, which is the orderly end of the stream.
    if (reason == SSL_ERROR_ZERO_RETURN) return commerr::Fail(commerr::ErrEOF);
    return commerr::Fail(Failure("tls read"));
  }

  // Empty data still runs the handshake but writes no record.
  Error Write(std::span<const char> data) override {
    if (Error err = Handshake()) return err;
    while (!data.empty()) {
      size_t put = 0;
      int rc = SSL_write_ex(ssl_, data.data(), data.size(), &put);
      if (rc != 1) return Failure("tls write");
      data = data.subspan(put);
    }
    return {};
  }

  // A handshake started by Read also writes to inner_, and one started by Write also reads, so
  // both deadlines bear on either call.
  void SetReadDeadline(Deadline at) override { inner_->SetReadDeadline(at); }
  void SetWriteDeadline(Deadline at) override { inner_->SetWriteDeadline(at); }
  void SetWriteStallLimit(
      std::optional<std::chrono::steady_clock::duration> limit) override {
    inner_->SetWriteStallLimit(limit);
  }
  // Goes straight to inner_ and leaves ssl_ alone, so no close notification is sent.
  Error Close() override { return inner_->Close(); }
  // The close notification goes first, so the peer tells the end from a
  // cut connection.
  Error CloseWrite() override {
    // SSL_shutdown gives 0 when the notification is sent but the peer's has not arrived, which is
    // enough here; only a negative result is a failure. The inner write side is closed in either
    // case.
    if (handshaken_ && SSL_shutdown(ssl_) < 0) {
      Error err = Failure("tls shutdown");
      (void)inner_->CloseWrite();
      return err;
    }
    return inner_->CloseWrite();
  }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  bool IsTLS() const override { return true; }

  Error WaitReadable() override {
    // Bytes OpenSSL has already taken from inner_ no longer make inner_ readable, so waiting there
    // could block with data at hand.
    if (handshaken_ && SSL_has_pending(ssl_)) return {};
    // Nothing buffered: the record buffers go back before the wait.
    if (handshaken_) SSL_free_buffers(ssl_);
    return inner_->WaitReadable();
  }

  // The flag is set only on success, so later calls return at once and a failed handshake is never
  // taken for a finished one.
  Error Handshake() override {
    if (handshaken_) return {};
    int rc = SSL_do_handshake(ssl_);
    if (rc != 1) return Failure("tls handshake");
    handshaken_ = true;
    return {};
  }

  // Called by the BIO.
  int BioRead(char* out, int len) {
    auto got = inner_->Read(std::span<char>(out, len));
    if (!got) {
      io_error_ = got.error();
      return -1;
    }
    return static_cast<int>(*got);
  }
  int BioWrite(const char* in, int len) {
    if (Error err = inner_->Write(std::span<const char>(in, len))) {
      io_error_ = err;
      return -1;
    }
    return len;
  }

 private:
  // The wrapped connection's failure when there was one (a time-out stays a
  // time-out), otherwise the library's.
  Error Failure(const char* what) {
    // Handing the error out also resets it; otherwise a later failure of the library itself would
    // be reported as this old one.
    if (io_error_) {
      Error err = io_error_;
      io_error_ = Error();
      ERR_clear_error();
      return err;
    }
    return commerr::New(OpenSslError(what));
  }

  std::unique_ptr<Conn> inner_;
  std::shared_ptr<TlsConfig> config_;
  bool server_;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  Error io_error_;
};

BIO_METHOD* ConnBioMethod() {
  // Built once, at the first connection, and shared by all of them; the object a call belongs to
  // comes from the BIO's data pointer.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                 "vorn conn");
    BIO_meth_set_read(m, [](BIO* bio, char* out, int len) {
      return static_cast<TlsConn*>(BIO_get_data(bio))->BioRead(out, len);
    });
    BIO_meth_set_write(m, [](BIO* bio, const char* in, int len) {
      return static_cast<TlsConn*>(BIO_get_data(bio))->BioWrite(in, len);
    });
    BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long {
      // OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so flush
      // must report success although nothing is buffered here.
      return cmd == BIO_CTRL_FLUSH ? 1 : 0;
    });
    return m;
  }();
  return method;
}

// 0 means no match, the empty text included; both factories then leave the library's minimum
// version as it is.
int VersionOf(const std::string& text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  if (text == "1.3") return TLS1_3_VERSION;
  return 0;
}

}  // namespace

TlsConfig::~TlsConfig() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

Result<std::shared_ptr<TlsConfig>> TlsConfig::Server(
    const std::string& cert_file, const std::string& key_file,
    const std::string& min_version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return commerr::Fail(commerr::New(OpenSslError("tls")));
  // From here on config owns ctx, so the early error returns below free it.
  std::shared_ptr<TlsConfig> config(new TlsConfig(ctx));
  if (int v = VersionOf(min_version); v != 0)
    SSL_CTX_set_min_proto_version(ctx, v);
  // Idle connections give their record buffers back: thousands of them
  // wait between commands.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return commerr::Fail(commerr::New(OpenSslError(("tls: certificate " + cert_file).c_str())));
  }
  // The certificate is loaded first because the check compares the key with the certificate
  // already in the context.
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return commerr::Fail(commerr::New(OpenSslError(("tls: key " + key_file).c_str())));
  }
  return config;
}

Result<std::shared_ptr<TlsConfig>> TlsConfig::Client(const std::string& min_version,
                                                     bool verify) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return commerr::Fail(commerr::New(OpenSslError("tls")));
  std::shared_ptr<TlsConfig> config(new TlsConfig(ctx));
  if (int v = VersionOf(min_version); v != 0) SSL_CTX_set_min_proto_version(ctx, v);
  // Without verify a client context stays at SSL_VERIFY_NONE, where the handshake goes on whatever
  // the certificate check finds.
  if (verify) {
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  return config;
}

std::unique_ptr<Conn> ServerTLS(std::unique_ptr<Conn> conn,
                                std::shared_ptr<TlsConfig> config) {
  return std::make_unique<TlsConn>(std::move(conn), std::move(config), true, "");
}

std::unique_ptr<Conn> ClientTLS(std::unique_ptr<Conn> conn,
                                std::shared_ptr<TlsConfig> config,
                                const std::string& server_name) {
  return std::make_unique<TlsConn>(std::move(conn), std::move(config), false,
                                   server_name);
}

}  // namespace vorn::net
