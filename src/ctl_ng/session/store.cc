/*
 * Turns a map of strings into one signed text value and back, so the server keeps nothing per
 * session. SetCookie calls Encode, which makes JSON, encrypts it, puts the time and IV in front,
 * appends a MAC and encodes the whole as Base64. Read picks the cookie out of the header and hands
 * it to Decode, which checks size, MAC and age before it decrypts. Both directions share the keys
 * held in the Store object, so a value is readable only by the Store that made it.
 */
#include "ctl_ng/session/store.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lib/helpers/base64.h"

namespace vorn::ctl_ng::session {
namespace {

// A raw value is stamp (8), IV (16), cipher text, MAC (32), so anything under 56 bytes is refused.
// Encode and Decode both rely on this order.
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kStampSize = 8;

using commerr::Fail;

const commerr::Error ErrEncrypt =
    commerr::New("securecookie: error - encryption failed");

// Runs AES-128-CBC either way and throws on failure, which includes bad padding when decrypting.
// Encrypting adds 1 to 16 bytes of padding, hence the spare block: 24 bytes in give 32 out, 32
// give 48.
std::string Cipher(const unsigned char* key, const unsigned char* iv,
                   const std::string& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(in.size() + kIvSize, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto* i = reinterpret_cast<const unsigned char*>(in.data());
  if (!c ||
      EVP_CipherInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, key, iv,
                        encrypt) != 1 ||
      EVP_CipherUpdate(c.get(), o, &n, i, static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(c.get(), o + n, &tail) != 1) {
    throw std::runtime_error("cipher");
  }
  out.resize(n + tail);
  return out;
}

// Writes the seconds since the epoch high byte first: 1800000000 becomes 00 00 00 00 6b 49 d2 00.
std::string Stamp(Clock::time_point now) {
  auto secs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
          .count());
  std::string out(kStampSize, '\0');
  for (std::size_t i = 0; i < kStampSize; ++i)
    out[i] = static_cast<char>(secs >> (56 - 8 * i));
  return out;
}

// Reads only the first eight bytes, so Decode can pass the whole payload. The unsigned loop
// variable keeps bytes of 0x80 and up from being sign-extended.
int64_t Unstamp(std::string_view s) {
  uint64_t secs = 0;
  for (unsigned char c : s.substr(0, kStampSize)) secs = secs << 8 | c;
  return static_cast<int64_t>(secs);
}

// The value of cookie `name` in a Cookie header, if it is there.
std::optional<std::string> FindCookie(const std::string& header,
                                      const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view pair(header.data() + pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    // The whole name must match, and only the first "=" splits, so a value may itself contain "=".
    // The first matching cookie wins.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

const commerr::Error ErrInvalidValue =
    commerr::New("securecookie: the value is not valid");

Store::Store() {
  // Throws rather than leave a store whose keys were not filled at random.
  if (RAND_bytes(sign_key_, sizeof(sign_key_)) != 1 ||
      RAND_bytes(crypt_key_, sizeof(crypt_key_)) != 1) {
    throw std::runtime_error("no secure random source for the session keys");
  }
}

const Store& Store::Default() {
  static const Store store;
  return store;
}

// The cookie's name is signed along with the payload, so a value issued under one name fails under
// another.
std::string Store::Mac(const std::string& name,
                       const std::string& payload) const {
  std::string data = name + "|" + payload;
  unsigned char mac[kMacSize];
  unsigned int len = 0;
  HMAC(EVP_sha256(), sign_key_, sizeof(sign_key_),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
       &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

commerr::Result<std::string> Store::Encode(const std::string& name,
                                           const Values& values,
                                           Clock::time_point now) const {
  unsigned char iv[kIvSize];
  if (RAND_bytes(iv, sizeof(iv)) != 1) return Fail(ErrEncrypt);
  // JSON carries text only: a value that is not UTF-8 (a name from a
  // directory, a posted field) cannot be kept, and must not throw.
  std::string plain;
  try {
    plain = nlohmann::json(values).dump();
  } catch (const nlohmann::json::exception&) {
    return Fail(ErrInvalidValue);
  }
  std::string payload =
      Stamp(now) + std::string(reinterpret_cast<char*>(iv), kIvSize);
  try {
    payload += Cipher(crypt_key_, iv, plain, true);
  } catch (const std::exception&) {
    return Fail(ErrEncrypt);
  }
  return helpers::Base64Encode(payload + Mac(name, payload));
}

commerr::Result<Values> Store::Decode(const std::string& name,
                                      const std::string& value,
                                      Clock::time_point now) const {
  auto raw = helpers::Base64Decode(value);
  // The size check must come first: the subtraction below would wrap round on a value shorter than
  // the MAC.
  if (!raw || raw->size() < kStampSize + kIvSize + kMacSize)
    return Fail(ErrInvalidValue);
  std::string payload = raw->substr(0, raw->size() - kMacSize);
  std::string mac = Mac(name, payload);
  // Takes the same time wherever the bytes differ, and runs before decryption, so a value not
  // signed here never reaches the padding check.
  if (CRYPTO_memcmp(mac.data(), raw->data() + payload.size(), kMacSize) != 0) {
    return Fail(ErrInvalidValue);
  }
  int64_t age =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
          .count() -
      Unstamp(payload);
  // A stamp later than now is refused too, as after the clock was set back. An age of exactly 3600
  // seconds still passes; 3601 does not.
  if (age < 0 || age > kMaxAge.count()) return Fail(ErrInvalidValue);
  try {
    auto iv =
        reinterpret_cast<const unsigned char*>(payload.data() + kStampSize);
    std::string plain =
        Cipher(crypt_key_, iv, payload.substr(kStampSize + kIvSize), false);
    return nlohmann::json::parse(plain).get<Values>();
  } catch (const std::exception&) {
    return Fail(ErrInvalidValue);
  }
}

commerr::Result<Values> Store::Read(const std::string& cookie_header,
                                    const std::string& name,
                                    Clock::time_point now) const {
  auto value = FindCookie(cookie_header, name);
  if (!value) return Values{};
  return Decode(name, *value, now);
}

commerr::Result<std::string> Store::SetCookie(const std::string& name,
                                              const Values& values, bool secure,
                                              Clock::time_point now) const {
  auto value = Encode(name, values, now);
  if (!value) return Fail(value.error());
  // Expires and Max-Age both come from kMaxAge, which Decode also enforces, so a browser that
  // keeps the cookie longer gains no time.
  auto expires =
      std::chrono::time_point_cast<std::chrono::seconds>(now + kMaxAge);
  return fmt::format(
      "{}={}; Path=/; Expires={:%a, %d %b %Y %H:%M:%S} GMT; Max-Age={}; "
      "HttpOnly; "
      "SameSite=Strict{}",
      name, *value, fmt::gmtime(Clock::to_time_t(expires)), kMaxAge.count(),
      secure ? "; Secure" : "");
}

}  // namespace vorn::ctl_ng::session
