/*
 * Turns a password into the hexadecimal text that records store, and checks a typed password by
 * digesting it the same way and comparing the two texts.
 */
#include "plugin_userdb_jsonfile/udb/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vorn::plugin_userdb_jsonfile::udb {

std::string PasswordDigest(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(password.data(), password.size(), digest, &len, EVP_sha512(),
             nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0x3A gives "3a", so the 64 bytes of SHA-512 become
    // 128 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

bool PasswordMatches(std::string_view password, std::string_view stored) {
  std::string digest = PasswordDigest(password);
  // The length of a digest is no secret; its digits are.
  return stored.size() == digest.size() &&
         CRYPTO_memcmp(digest.data(), stored.data(), digest.size()) == 0;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
