/*
 * Packs a whole text in one call, with brotli or with zlib. Both functions size the output by the
 * library's worst-case bound, let the encoder fill it and cut it to the length written.
 */
#include "web/codings.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace vorn::web {

std::optional<std::string> Brotli(const std::string& in, int quality) {
  int window = BROTLI_MIN_WINDOW_BITS;
  // Stops at the first window that covers the text, within brotli's limits: 100,000 bytes give 17,
  // as 2^16 is 65,536 and 2^17 is 131,072.
  while (window < BROTLI_DEFAULT_WINDOW &&
         (std::size_t{1} << window) < in.size())
    ++window;
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> Gzip(const std::string& in, int level) {
  z_stream z{};
  // 15 is zlib's largest window; the added 16 asks for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace vorn::web
