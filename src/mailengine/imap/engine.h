// The IMAP server's connection engine: one run serves one accepted
// connection from the greeting to the close.
#pragma once

#include <memory>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/net/conn.h"

namespace vorn::imap {

// Serves `conn` (already TLS when `tls` is set) and closes it. No error on
// an orderly end, else the traced error that ended the session.
commerr::Error Engine(const context::Context& root,
                      std::unique_ptr<net::Conn> conn, bool tls);

}  // namespace vorn::imap
