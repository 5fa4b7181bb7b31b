// Output helpers of the protocol engines and the console.
#pragma once

#include <functional>
#include <string_view>

#include "lib/context/context.h"
#include "lib/net/conn.h"

namespace vorn::util {

// Writes `text` as it is, without a line end (partial IMAP responses). A
// failed write is only written as a debug line.
void AppendMsg(const context::Context& ctx, net::Conn& conn,
               std::string_view text);

// A log that takes lines.
using Logger = std::function<void(std::string_view line)>;

// A log that discards everything: the console's web servers' own error log.
Logger NullLogger();

}  // namespace vorn::util
