/*
 * Decodes transfer encodings on demand: a Read with nothing left to deliver pulls up to 4096
 * source bytes, has the subclass's Feed turn them into output, and serves that output over as many
 * calls as the caller's buffers need. Both decoders keep their position in members, so a base64
 * group or a quoted-printable escape may be cut at a chunk border. When the source ends, Finish
 * decides whether the data stopped at a valid place.
 */
#include "lib/rawmessage/transfer.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {

commerr::Result<size_t> ChunkDecoder::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  // A chunk can decode to nothing, such as one of line breaks alone in base64, so reading goes on
  // until there is output, an error or the end.
  while (pos_ == out_.size()) {
    // Looked at only when out_ is used up, so text decoded before a fault is delivered first. It
    // comes before done_ because Finish may fail at the end, and that failure must win over EOF.
    // Neither is ever reset, so further reads repeat the answer.
    if (err_) return commerr::Fail(err_);
    if (done_) return commerr::Fail(commerr::ErrEOF);
    out_.clear();
    pos_ = 0;
    char chunk[4096];
    auto n = source_->Read(chunk);
    if (n) {
      err_ = Feed(std::string_view(chunk, *n), out_);
    } else if (commerr::Is(n.error(), commerr::ErrEOF)) {
      err_ = Finish(out_);
      done_ = true;
    } else {
      err_ = n.error();
    }
  }
  const size_t n = std::min(buffer.size(), out_.size() - pos_);
  std::memcpy(buffer.data(), out_.data() + pos_, n);
  pos_ += n;
  return n;
}

namespace {

class Base64Decoder final : public ChunkDecoder {
 public:
  using ChunkDecoder::ChunkDecoder;

 protected:
  commerr::Error Feed(std::string_view in, std::string& out) override {
    for (char c : in) {
      // Counts every input byte, line breaks included, across chunks, so the error names a
      // position in the encoded stream.
      const uint64_t at = offset_++;
      if (c == '\r' || c == '\n') continue;
      if (c == '=' && !ended_ && (count_ == 3 || count_ == 2 || padding_)) {
        // "xx==" and "xxx=" end the data; the second "=" of "xx==" too.
        if (count_ == 3) {
          out += static_cast<char>(bits_ >> 10);
          out += static_cast<char>(bits_ >> 2);
          ended_ = true;
        } else if (padding_) {
          // Two characters hold 12 bits, of which the top 8 are data: "YQ==" gives 24 and 16, so
          // bits_ is 1552 and 1552 >> 4 is 97, "a".
          out += static_cast<char>(bits_ >> 4);
          ended_ = true;
          padding_ = false;
        } else {
          padding_ = true;
          continue;
        }
        count_ = 0;
        continue;
      }
      const int v = Base64Value(c);
      if (v < 0 || ended_ || padding_) {
        return commerr::New(
            fmt::format("base64: illegal data at input byte {}", at));
      }
      // Bits of the previous group may still stand above the current ones; the casts to char cut
      // them off, so bits_ needs no clearing between groups.
      bits_ = (bits_ << 6 | static_cast<uint32_t>(v)) & 0xffffff;
      if (++count_ == 4) {
        out += static_cast<char>(bits_ >> 16);
        out += static_cast<char>(bits_ >> 8);
        out += static_cast<char>(bits_);
        count_ = 0;
      }
    }
    return {};
  }

  commerr::Error Finish(std::string&) override {
    // A lone "=" after two characters leaves padding_ set, so "YQ=" fails here just as an unpadded
    // "YQ" does.
    if (count_ != 0 || padding_) {
      return commerr::New("base64: data ends inside a group");
    }
    return {};
  }

 private:
  uint32_t bits_ = 0;
  int count_ = 0;         // characters of the current group
  bool padding_ = false;  // "xx=" seen, the second "=" is due
  bool ended_ = false;    // the padding is complete: only line breaks follow
  uint64_t offset_ = 0;
};

class QuotedPrintableDecoder final : public ChunkDecoder {
 public:
  using ChunkDecoder::ChunkDecoder;

 protected:
  commerr::Error Feed(std::string_view in, std::string& out) override {
    for (size_t i = 0; i < in.size(); ++i) {
      const char c = in[i];
      switch (state_) {
        case State::kText:
          if (c == ' ' || c == '\t') {
            blanks_ += c;
          } else if (c == '\r') {
            state_ = State::kCr;
          } else if (c == '\n') {
            blanks_.clear();  // blanks at the end of a line are padding
            out += c;
          } else {
            // A visible character proves the held blanks were inside the line. This includes "=",
            // so the space before a soft line break is kept.
            out += blanks_;
            blanks_.clear();
            if (c == '=') {
              state_ = State::kEquals;
            } else {
              out += c;
            }
          }
          break;
        case State::kCr:
          state_ = State::kText;
          if (c == '\n') {
            blanks_.clear();
            out += "\r\n";
          } else {  // a CR alone is text
            out += blanks_;
            blanks_.clear();
            out += '\r';
            // Puts the byte back to be handled as text, since it may itself be a blank, "=" or
            // another CR. At i == 0 the index wraps, and the loop's ++i brings it back to 0.
            --i;
          }
          break;
        case State::kEquals:
          if (HexValue(c) >= 0) {
            high_ = HexValue(c);
            state_ = State::kHex;
          } else if (c == ' ' || c == '\t') {
            state_ = State::kSoftBlank;
          } else if (c == '\r') {
            state_ = State::kSoftCr;
          } else if (c == '\n') {
            state_ = State::kText;
          } else {
            return Invalid(c);
          }
          break;
        case State::kHex:
          if (HexValue(c) < 0) return Invalid(c);
          // For "=C3", high_ is 12 and the result 12 * 16 + 3 = 195, the byte 0xC3.
          out += static_cast<char>(high_ * 16 + HexValue(c));
          state_ = State::kText;
          break;
        case State::kSoftBlank:
          if (c == '\r') {
            state_ = State::kSoftCr;
          } else if (c == '\n') {
            state_ = State::kText;
          } else if (c != ' ' && c != '\t') {
            return Invalid(c);
          }
          break;
        case State::kSoftCr:
          if (c != '\n') return Invalid(c);
          state_ = State::kText;
          break;
      }
    }
    return {};
  }

  commerr::Error Finish(std::string& out) override {
    switch (state_) {
      case State::kCr:
        // With no LF to follow, the CR was text, so the blanks before it were not at a line's end
        // and are kept.
        out += blanks_;
        out += '\r';
        break;
      case State::kHex:
        return commerr::New("quoted-printable: data ends inside an escape");
      default:  // trailing blanks and a final "=" need nothing
        break;
    }
    return {};
  }

 private:
  enum class State { kText, kCr, kEquals, kHex, kSoftBlank, kSoftCr };

  static commerr::Error Invalid(char c) {
    return commerr::New(
        fmt::format("quoted-printable: invalid byte {:?} after \"=\"", c));
  }

  State state_ = State::kText;
  std::string blanks_;  // blanks not yet known to be inside a line
  int high_ = 0;        // first digit of an escape
};

}  // namespace

std::shared_ptr<Reader> NewBase64Reader(std::shared_ptr<Reader> source) {
  return std::make_shared<Base64Decoder>(Buffered(std::move(source)));
}

std::shared_ptr<Reader> NewQuotedPrintableReader(
    std::shared_ptr<Reader> source) {
  return std::make_shared<QuotedPrintableDecoder>(Buffered(std::move(source)));
}

}  // namespace vorn::rawmessage
