/*
 * Sends text to a connection without telling the caller of a failed write, and supplies a logger
 * that drops its lines.
 */
#include "util/output.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"

namespace vorn::util {

void AppendMsg(const context::Context& ctx, net::Conn& conn,
               std::string_view text) {
  if (commerr::Error err = conn.WriteString(text)) {
    journal::Debug(ctx, commerr::Trace(err));
  }
}

Logger NullLogger() {
  // Callable, unlike an empty std::function, which throws when called.
  return [](std::string_view) {};
}

}  // namespace vorn::util
