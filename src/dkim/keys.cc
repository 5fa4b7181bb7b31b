/*
 * Makes RSA keys for DKIM, encodes both halves and reads the private half back. Creation checks
 * size and selector before the costly generation, then writes the private half as PEM and the
 * public half as base64 inside a DNS TXT line. Parsing goes the other way, from PEM through DER to
 * a key handle. Failed OpenSSL calls leave that library's error queue empty, so a later failure
 * can't report an old cause.
 */
#include "dkim/keys.h"

#include <fmt/core.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/strings.h"

namespace vorn::dkim {
namespace {

constexpr int kMinBits = 1024;
// Larger keys take minutes to make and gain nothing for DKIM.
constexpr int kMaxBits = 4096;
// The longest character string a TXT record may hold.
constexpr size_t kTxtStringMax = 255;

// Reports the oldest queued error and drops the rest. With an empty queue the message is `what`
// alone.
Error OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return commerr::New(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return commerr::New(fmt::format("{}: {}", what, text));
}

// The DER bytes `encode` writes for `key`.
template <typename Encode>
std::string Der(EVP_PKEY* key, Encode encode) {
  // Starting from null makes the i2d functions allocate the buffer themselves, so it has to be
  // freed here.
  unsigned char* out = nullptr;
  int len = encode(key, &out);
  if (len <= 0) return "";
  std::string der(reinterpret_cast<char*>(out), len);
  // The bytes may be a private key, so they are wiped before the memory is released.
  OPENSSL_clear_free(out, len);
  return der;
}

}  // namespace

Result<NewKey> createKeyForDomain(const Context&, const std::string& domain,
                                  const std::string& selector, int bits) {
  if (bits < kMinBits || bits > kMaxBits) {
    return commerr::Fail(commerr::Trace(commerr::New(
        fmt::format("dkim: key size must be from {} to {} bits, not {}",
                    kMinBits, kMaxBits, bits))));
  }
  // The selector goes unescaped into the TXT line.
  if (!helpers::IsDnsName(selector)) {
    return commerr::Fail(commerr::Trace(commerr::New(fmt::format(
        "dkim: selector \"{}\" is not a valid DNS name", selector))));
  }
  PrivateKey key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
  if (!key) return commerr::Fail(commerr::Trace(OpenSslError("dkim: rsa")));

  // i2d_PrivateKey writes an RSA key in its own (PKCS#1) form.
  std::string der = Der(key.get(), [](EVP_PKEY* k, unsigned char** out) {
    return i2d_PrivateKey(k, out);
  });
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (der.empty() || !bio ||
      PEM_write_bio(bio.get(), "RSA PRIVATE KEY", "",
                    reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size())) <= 0) {
    OPENSSL_cleanse(der.data(), der.size());
    ERR_clear_error();
    return commerr::Fail(
        commerr::Trace(commerr::New("encode private key returned nil")));
  }
  OPENSSL_cleanse(der.data(), der.size());
  char* pem_data = nullptr;
  // This points into the BIO's own buffer, which has no closing NUL: copy by length while `bio`
  // lives.
  long pem_len = BIO_get_mem_data(bio.get(), &pem_data);
  NewKey made{std::string(pem_data, pem_len), ""};

  std::string spki = Der(key.get(), [](EVP_PKEY* k, unsigned char** out) {
    return i2d_PUBKEY(k, out);
  });
  if (spki.empty()) {
    return commerr::Fail(
        commerr::Trace(OpenSslError("dkim: encode public key")));
  }
  made.dns_txt = DnsTxtLine(selector, domain, helpers::Base64Encode(spki));
  return made;
}

std::string DnsTxtLine(const std::string& selector, const std::string& domain,
                       const std::string& public_key_base64) {
  std::string text = "v=DKIM1; h=sha256; k=rsa; p=" + public_key_base64;
  std::string quoted;
  // A 2048-bit key gives 28 characters of tags and 392 of base64, 420 in all, hence strings of 255
  // and 165. A 1024-bit key fits in one.
  for (size_t at = 0; at < text.size(); at += kTxtStringMax) {
    if (at > 0) quoted += ' ';
    quoted += '"' + text.substr(at, kTxtStringMax) + '"';
  }
  return fmt::format("{}._domainkey.{}.\tIN\tTXT\t{}", selector, domain,
                     quoted);
}

Result<PrivateKey> ParsePrivateKeyPem(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return commerr::Fail(commerr::Trace(
        commerr::New("dkim: the stored private key holds no PEM block")));
  }
  const unsigned char* p = data;
  // d2i_PrivateKey moves `p` past what it read, so `data` keeps the start for freeing.
  PrivateKey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len), EVP_PKEY_free);
  // Bytes left over after the key make the block invalid. Compare before `data` is freed.
  bool whole = p == data + len;
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, len);
  if (!key || !whole) {
    ERR_clear_error();
    return commerr::Fail(commerr::Trace(
        commerr::New("dkim: the stored private key is not a PKCS#1 RSA key")));
  }
  return key;
}

}  // namespace vorn::dkim
