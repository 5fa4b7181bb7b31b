// The DKIM signing key of each mail domain, kept in the settings database:
// the RSA private key (PKCS#1 PEM), the selector and the DNS TXT record line
// that publishes the public key. The private key is a secret: it is never
// written to the journal or put into an error text.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::dkim {

using commerr::Error;
using commerr::Result;
using context::Context;

// "no dkim key for domain"
extern const Error ErrNoDkimKeyForDomain;

using PrivateKey = std::shared_ptr<EVP_PKEY>;

struct KeySelector {
  PrivateKey key;
  std::string selector;
};

// Makes a key pair of `bits` (1024 to 4096) for `domain` and stores its
// three values, replacing any earlier key. `selector` must be a DNS name of
// letters, digits and inner hyphens. A failed store may leave the values
// written before the failure.
Error GenereateNewDkimKeyForDomain(const Context& ctx,
                                   const std::string& domain,
                                   const std::string& selector, int bits);

// The domain's key, parsed afresh, and selector; ErrNoDkimKeyForDomain
// (traced) when it has none.
Result<KeySelector> GetPrivKeySelector(const Context& ctx,
                                       const std::string& domain);

// The DNS TXT record line; ErrNoDkimKeyForDomain, untraced, when none is
// stored.
Result<std::string> GetDnsTxt(const Context& ctx, const std::string& domain);

// Deletes the domain's three values; a domain without a key is no failure.
Error RemoveDomainKey(const Context& ctx, const std::string& domain);

}  // namespace vorn::dkim
