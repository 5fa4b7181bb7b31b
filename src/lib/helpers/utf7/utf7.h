// IMAP's modified UTF-7 (RFC 3501, section 5.1.3) to and from UTF-8.
//
// Decoding is strict: every form that the RFC forbids or that a correct
// encoder never produces is rejected with ErrInvalidUTF7 (a printable
// character inside a segment, two segments next to each other, padding,
// non-zero padding bits, lone surrogates, bytes outside 0x20..0x7E).
// Encoding never fails: invalid UTF-8 is encoded as U+FFFD.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::utf7 {

extern const commerr::Error ErrInvalidUTF7;  // "utf7: invalid UTF-7"
// The next piece does not fit into the destination.
extern const commerr::Error
    ErrShortDst;  // "transform: short destination buffer"
// A piece is cut off by the end of the given bytes and more input is to come.
extern const commerr::Error ErrShortSrc;  // "transform: short source buffer"

struct Progress {
  size_t n_dst = 0;  // bytes written
  size_t n_src = 0;  // source bytes consumed
  commerr::Error err;
};

// A streaming converter.
class Transformer {
 public:
  virtual ~Transformer() = default;
  // Converts as much of `src` as fits into `dst`; `at_eof` says that no
  // input follows `src`.
  virtual Progress Transform(std::span<char> dst, std::string_view src,
                             bool at_eof) = 0;
  virtual void Reset() = 0;
};

class enc {
 public:
  std::unique_ptr<Transformer> NewEncoder() const;
  std::unique_ptr<Transformer> NewDecoder() const;
};

inline constexpr enc Encoding;

// Converts a whole text: Reset, then Transform with `at_eof`, growing the
// destination as needed. Any error other than a short destination ends the
// conversion.
commerr::Result<std::string> TransformString(Transformer& t,
                                             std::string_view text);

}  // namespace vorn::utf7
