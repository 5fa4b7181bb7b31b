// The untagged lines of one SEARCH, FETCH or STORE gathered into writes of
// several kilobytes, so that a command over many messages does not cost a
// system call per line. The buffer lives as long as the session, so its
// memory is reused from one command to the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/net/conn.h"

namespace vorn::imap::session {

class ReplyBatch {
 public:
  // Bytes gathered before they are written.
  static constexpr size_t kWriteSize = 16 * 1024;

  // The bytes not yet written; append to it.
  std::string& Buf() { return buf_; }
  // Writes the gathered bytes once there are kWriteSize or more.
  void MaybeFlush(const context::Context& ctx, net::Conn& conn) {
    if (buf_.size() >= kWriteSize) Flush(ctx, conn);
  }
  // Writes whatever is gathered; a failed write is a debug line, and the
  // broken connection shows at the next read.
  void Flush(const context::Context& ctx, net::Conn& conn);

 private:
  std::string buf_;
};

}  // namespace vorn::imap::session
