// RSA key pairs for DKIM and their stored forms, without the store.
#pragma once

#include <string>

#include "dkim/dkim.h"

namespace vorn::dkim {

struct NewKey {
  std::string private_key_pem;  // PKCS#1 in one "RSA PRIVATE KEY" block
  std::string dns_txt;
};

// Makes a key pair and its DNS TXT record line, storing nothing. Refuses
// sizes outside 1024 to 4096 bits and selectors that are not DNS names.
Result<NewKey> createKeyForDomain(const Context& ctx, const std::string& domain,
                                  const std::string& selector, int bits);

// "<selector>._domainkey.<domain>.", tab, "IN", tab, "TXT", tab and the
// record text in double quotes, split into strings of at most 255
// characters because DNS refuses longer ones.
std::string DnsTxtLine(const std::string& selector, const std::string& domain,
                       const std::string& public_key_base64);

// The key in the first PEM block of `pem`, read as PKCS#1. The error says
// what is wrong without quoting the text.
Result<PrivateKey> ParsePrivateKeyPem(const std::string& pem);

}  // namespace vorn::dkim
