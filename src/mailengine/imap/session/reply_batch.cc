/*
 * Hands over the gathered bytes in one call, then empties the buffer so none repeat.
 */
#include "mailengine/imap/session/reply_batch.h"

#include "util/output.h"

namespace vorn::imap::session {

void ReplyBatch::Flush(const context::Context& ctx, net::Conn& conn) {
  if (buf_.empty()) return;
  util::AppendMsg(ctx, conn, buf_);
  buf_.clear();
}

}  // namespace vorn::imap::session
