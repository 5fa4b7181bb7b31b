/*
 * Frames and unframes milter packets over a connection it does not own. Each call sets a fresh
 * deadline, and Read checks the peer's length before it allocates anything.
 */
#include "milter/wire.h"

#include <fmt/core.h>

#include <cstdint>

#include "lib/commerr/commerr.h"

namespace vorn::milter {

commerr::Error Wire::Write(char cmd, std::string_view data) {
  uint32_t len = static_cast<uint32_t>(data.size() + 1);
  std::string packet;
  packet.reserve(data.size() + 5);
  for (int shift = 24; shift >= 0; shift -= 8) {
    packet.push_back(static_cast<char>((len >> shift) & 0xff));
  }
  packet.push_back(cmd);
  packet.append(data);
  // Set once per packet, which goes out in a single call with its header.
  conn_.SetWriteDeadline(std::chrono::steady_clock::now() + write_timeout_);
  if (commerr::Error err = conn_.WriteString(packet)) {
    return commerr::Trace(err);
  }
  return {};
}

commerr::Result<Packet> Wire::Read() {
  // One deadline covers all three reads below, so a peer sending byte by byte cannot stretch it.
  conn_.SetReadDeadline(std::chrono::steady_clock::now() + read_timeout_);
  unsigned char head[4];
  if (commerr::Error err = ReadFull(reinterpret_cast<char*>(head), 4)) {
    return commerr::Fail(commerr::Trace(err));
  }
  uint32_t len = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                 (uint32_t{head[2]} << 8) | uint32_t{head[3]};
  // Zero must be refused here: len - 1 would wrap round to 4294967295.
  if (len == 0 || len > kMaxPacket) {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("milter packet of invalid length {}", len))));
  }
  Packet packet;
  if (commerr::Error err = ReadFull(&packet.cmd, 1)) {
    return commerr::Fail(commerr::Trace(err));
  }
  packet.data.resize(len - 1);
  if (commerr::Error err = ReadFull(packet.data.data(), len - 1)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return packet;
}

commerr::Error Wire::ReadFull(char* out, size_t n) {
  // A read may return fewer bytes than asked for, so it repeats until `n` bytes have arrived.
  while (n > 0) {
    auto got = conn_.Read(std::span<char>(out, n));
    if (!got) return got.error();
    out += *got;
    n -= *got;
  }
  return {};
}

}  // namespace vorn::milter
