// The packets of a milter conversation: a four-byte big-endian length that
// counts the command byte, the command byte, then the data. This file alone
// reads and writes the connection to the milter.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/net/conn.h"

namespace vorn::milter {

// A packet longer than this is refused: no answer of a milter needs more,
// and the length comes from the peer.
inline constexpr size_t kMaxPacket = 16 << 20;

struct Packet {
  char cmd = 0;
  std::string data;
};

class Wire {
 public:
  Wire(net::Conn& conn, std::chrono::milliseconds read_timeout,
       std::chrono::milliseconds write_timeout)
      : conn_(conn),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  // Writes one packet within the write time-out.
  commerr::Error Write(char cmd, std::string_view data = {});
  // Reads one packet; the whole packet must arrive within the read
  // time-out counted from this call.
  commerr::Result<Packet> Read();

 private:
  commerr::Error ReadFull(char* out, size_t n);

  net::Conn& conn_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
};

}  // namespace vorn::milter
