// The socket under a connection, for a watcher that polls many at once.
#pragma once

#include "lib/net/conn.h"

namespace vorn::net {

// The descriptor of a TCP connection (NewTcpConn, Listener::Accept); -1 for
// any other. It stays open, and its number taken, until the connection is
// destroyed.
int Descriptor(const Conn& conn);

}  // namespace vorn::net
