// The TLS server configuration of every TLS service, and whether TLS is
// available at all.
#pragma once

#include <memory>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/net/tls.h"

namespace vorn::util {

// Whether "SslCert" and "SslKey" both name existing files that are not
// directories. A failed read of either setting comes back traced.
commerr::Result<bool> CertKeyExists(const context::Context& ctx);

// The server configuration holding the certificate chain and key of
// "SslCert" and "SslKey", with every other TLS parameter at the library's
// defaults. Loaded configurations are kept per pair of paths and loaded
// again when either file's size or modification time changes, so a
// replaced certificate serves the next connection without the files being
// read for every connection. A failed read of the settings comes back
// traced, a failed load as the loader gave it.
commerr::Result<std::shared_ptr<net::TlsConfig>> GetTLSConfig(
    const context::Context& ctx);

}  // namespace vorn::util
