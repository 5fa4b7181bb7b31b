/*
 * Converts between UTF-8 and modified UTF-7 in whole pieces: a printable character, an escaped "&"
 * or a complete base64 segment. Each Transform call builds a piece, writes it through Put and only
 * then advances n_src, so after a short buffer the caller can resume at the first unconsumed byte.
 * The encoder keeps no state between calls, while the decoder remembers whether a segment came
 * just before. TransformString drives either one over a complete text.
 */
#include "lib/helpers/utf7/utf7.h"

#include <array>
#include <vector>

#include "lib/helpers/uc/utf8.h"

namespace vorn::utf7 {

const commerr::Error ErrInvalidUTF7 = commerr::New("utf7: invalid UTF-7");
const commerr::Error ErrShortDst =
    commerr::New("transform: short destination buffer");
const commerr::Error ErrShortSrc =
    commerr::New("transform: short source buffer");

namespace {

constexpr unsigned char kMin = 0x20;  // the printable range
constexpr unsigned char kMax = 0x7E;
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool Printable(unsigned char c) { return c >= kMin && c <= kMax; }

// The value of each alphabet character, -1 for the others.
constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> v{};
  v.fill(-1);
  // Stopping at 64 leaves out the literal's closing NUL, which keeps the value -1.
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}();

// "&", the base64 of the UTF-16BE units of `run` without padding, "-".
std::string EncodeRun(std::string_view run) {
  std::vector<unsigned char> units;
  while (!run.empty()) {
    uc::Rune r = uc::DecodeRune(run);
    run.remove_prefix(r.size);
    std::array<char16_t, 2> u{};
    int n = 1;
    if (r.value > 0xFFFF) {
      // Values above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      char32_t v = r.value - 0x10000;
      u = {static_cast<char16_t>(0xD800 + (v >> 10)),
           static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
      n = 2;
    } else {
      u[0] = static_cast<char16_t>(r.value);
    }
    for (int i = 0; i < n; ++i) {
      units.push_back(static_cast<unsigned char>(u[i] >> 8));
      units.push_back(static_cast<unsigned char>(u[i] & 0xFF));
    }
  }
  std::string out = "&";
  size_t i = 0;
  for (; i + 3 <= units.size(); i += 3) {
    uint32_t v = units[i] << 16 | units[i + 1] << 8 | units[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[v >> s & 0x3F]);
  }
  // One leftover byte gives two characters and two bytes give three, with the missing low bits
  // zero. The four bytes D8 3D DE 00 thus become "2D3e" and "AA".
  if (size_t rest = units.size() - i; rest > 0) {
    uint32_t v = units[i] << 16 | (rest == 2 ? units[i + 1] << 8 : 0);
    out.push_back(kAlphabet[v >> 18 & 0x3F]);
    out.push_back(kAlphabet[v >> 12 & 0x3F]);
    if (rest == 2) out.push_back(kAlphabet[v >> 6 & 0x3F]);
  }
  out.push_back('-');
  return out;
}

// The UTF-8 of one segment's base64 text, or empty when it is invalid.
std::string DecodeSegment(std::string_view b64) {
  // Explicit padding is refused; a length of 4k+1 cannot be base64.
  if (b64.back() == '=' || b64.size() % 4 == 1) return {};
  std::vector<unsigned char> bytes;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : b64) {
    int v = kValues[c];
    if (v < 0) return {};
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    // "BB8" has the values 1, 1 and 60, which give the bytes 04 and 1F and leave two zero bits;
    // "BB9" would leave 01 and be refused below.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  // Leftover bits must be zero, as an encoder writes them.
  if ((acc & ((1u << bits) - 1)) != 0) return {};
  // UTF-16 units take two bytes each, so an odd count means a cut unit.
  if (bytes.size() % 2 != 0) return {};
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t r = bytes[i] << 8 | bytes[i + 1];
    if (r >= 0xD800 && r <= 0xDFFF) {
      // A pair must start with a high surrogate and have another unit after it.
      if (r > 0xDBFF || i + 2 == bytes.size()) return {};
      i += 2;
      char32_t r2 = bytes[i] << 8 | bytes[i + 1];
      if (r2 < 0xDC00 || r2 > 0xDFFF) return {};
      r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
    } else if (r >= kMin && r <= kMax) {
      return {};  // must stand for itself
    }
    uc::AppendRune(out, r);
  }
  return out;
}

// Writes the whole piece or nothing, so a retry never repeats or loses part of one.
bool Put(std::span<char> dst, Progress& p, std::string_view piece) {
  if (p.n_dst + piece.size() > dst.size()) {
    p.err = ErrShortDst;
    return false;
  }
  piece.copy(dst.data() + p.n_dst, piece.size());
  p.n_dst += piece.size();
  return true;
}

class Encoder final : public Transformer {
 public:
  Progress Transform(std::span<char> dst, std::string_view src,
                     bool at_eof) override {
    Progress p;
    size_t i = 0;
    while (i < src.size()) {
      auto c = static_cast<unsigned char>(src[i]);
      std::string piece;
      if (Printable(c)) {
        piece = c == '&' ? "&-" : std::string(1, src[i]);
        ++i;
      } else {
        // Everything up to the next printable byte is one run.
        size_t start = i;
        while (i < src.size() && !Printable(src[i])) ++i;
        // More input could extend the run or complete a cut UTF-8 sequence, and a run must become
        // one segment, so it is left unconsumed until its end is known.
        if (i == src.size() && !at_eof) {
          p.err = ErrShortSrc;
          return p;
        }
        piece = EncodeRun(src.substr(start, i - start));
      }
      if (!Put(dst, p, piece)) return p;
      // Reached only after the piece is written; on a short destination n_src still points at its
      // start.
      p.n_src = i;
    }
    return p;
  }
  void Reset() override {}
};

class Decoder final : public Transformer {
 public:
  Progress Transform(std::span<char> dst, std::string_view src,
                     bool at_eof) override {
    Progress p;
    for (size_t i = 0; i < src.size(); ++i) {
      auto c = static_cast<unsigned char>(src[i]);
      if (!Printable(c)) {
        p.err = ErrInvalidUTF7;
        return p;
      }
      if (c != '&') {
        if (!Put(dst, p, src.substr(i, 1))) return p;
        p.n_src = i + 1;
        ascii_ = true;
        continue;
      }
      size_t start = i + 1;
      size_t end = src.find('-', start);
      size_t crlf = src.find_first_of("\r\n", start);
      // With no "-" found, end is npos, so a line break anywhere in the rest is an error at once
      // instead of a request for more input.
      if (crlf < end) {
        p.err = ErrInvalidUTF7;
        return p;
      }
      if (end == std::string_view::npos) {
        p.err = at_eof ? ErrInvalidUTF7 : ErrShortSrc;
        return p;
      }
      std::string piece;
      bool ascii = true;
      // "&-" is a literal "&" and counts as plain text, so it may follow a segment and a segment
      // may follow it.
      if (end == start) {
        piece = "&";
      } else {
        // A segment right after another one is a form no encoder writes.
        if (!ascii_) {
          p.err = ErrInvalidUTF7;
          return p;
        }
        piece = DecodeSegment(src.substr(start, end - start));
        ascii = false;
      }
      if (piece.empty()) {
        p.err = ErrInvalidUTF7;
        return p;
      }
      if (!Put(dst, p, piece)) return p;
      // Set only after Put succeeds; otherwise a retry of the same segment would find ascii_ false
      // and be rejected.
      ascii_ = ascii;
      i = end;
      p.n_src = i + 1;
    }
    // The end of input clears the memory of a last segment, so the next text may begin with one.
    if (at_eof) ascii_ = true;
    return p;
  }
  void Reset() override { ascii_ = true; }

 private:
  bool ascii_ = true;  // no segment just before
};

}  // namespace

std::unique_ptr<Transformer> enc::NewEncoder() const {
  return std::make_unique<Encoder>();
}

std::unique_ptr<Transformer> enc::NewDecoder() const {
  return std::make_unique<Decoder>();
}

commerr::Result<std::string> TransformString(Transformer& t,
                                             std::string_view text) {
  t.Reset();
  std::string out(text.size() + 16, '\0');
  size_t n_out = 0;
  while (true) {
    // Each round writes behind the output so far and reads from the first unconsumed byte.
    Progress p = t.Transform(std::span<char>(out).subspan(n_out), text, true);
    n_out += p.n_dst;
    text.remove_prefix(p.n_src);
    if (!p.err) break;
    if (!(p.err == ErrShortDst)) return commerr::Fail(p.err);
    // Doubling continues until the pending piece fits, which lets the loop finish.
    out.resize(out.size() * 2);
  }
  out.resize(n_out);
  return out;
}

}  // namespace vorn::utf7
