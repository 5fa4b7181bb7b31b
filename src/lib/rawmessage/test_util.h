// Helpers for the tests of this package.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

inline std::shared_ptr<Reader> Src(std::string data) {
  return std::make_shared<StringReader>(std::move(data));
}

// Gives one byte per read, so every look-ahead crosses read boundaries.
class OneByteReader final : public Reader {
 public:
  explicit OneByteReader(std::string data) : data_(std::move(data)) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    if (pos_ >= data_.size()) return commerr::Fail(commerr::ErrEOF);
    buffer[0] = data_[pos_++];
    return 1;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads `body` to its end through small reads; the error that ended it,
// none for the end of the data.
inline commerr::Error ReadBodyErr(Reader& body, std::string& out) {
  char chunk[7];
  for (;;) {
    auto n = body.Read(chunk);
    if (!n) {
      return commerr::Is(n.error(), commerr::ErrEOF) ? commerr::Error()
                                                     : n.error();
    }
    out.append(chunk, *n);
  }
}

inline std::string ReadBody(Reader& body) {
  std::string out;
  auto err = ReadBodyErr(body, out);
  EXPECT_FALSE(err) << err.Text();
  return out;
}

inline std::string WriteOut(RawEntity& entity) {
  StringWriter sink;
  auto err = entity.WriteTo(sink);
  EXPECT_FALSE(err) << err.Text();
  return sink.str();
}

// Media type and body of every part up to the closing delimiter.
inline std::vector<std::pair<std::string, std::string>> Parts(
    MultipartReader& reader) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (;;) {
    auto part = reader.NextPart();
    if (!part) {
      EXPECT_TRUE(commerr::Is(part.error(), commerr::ErrEOF))
          << part.error().Text();
      return parts;
    }
    parts.emplace_back(part->header().ContentType().first.type,
                       ReadBody(*part->body()));
  }
}

}  // namespace vorn::rawmessage
