// Journal entries: each line is one entry with exactly the fields PRIORITY
// and MESSAGE, sent as one datagram in the journal's native protocol. Where
// no journal socket exists (a terminal, CI) the line goes to standard error
// as "<priority>message" instead. A failed write is ignored; the socket is
// never waited for: while the journal's socket is full, entries are dropped
// and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::journal {

// Writes one entry: `text` on one line, its control bytes escaped
// (Escape of text.h) but for a final line feed, which only ends it.
void Send(int priority, std::string_view text);

// Entries dropped because the journal's socket was full.
uint64_t Dropped();

// Where entries go; the default is the system journal's socket.
void SetSocketPath(std::string path);

// Replaces the output with `sink` (tests); an empty function restores it.
using Sink = std::function<void(int priority, std::string_view message)>;
void SetSink(Sink sink);

// The native-protocol datagram for one entry whose message is one line.
std::string EncodeEntry(int priority, std::string_view message);

}  // namespace vorn::journal
