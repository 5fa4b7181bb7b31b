// Byte streams of the MIME layer.
//
// An entity's body is a `Reader`: bytes are pulled in chunks and never
// loaded whole, so a part of a multipart body, a transfer decoder or a
// charset converter is a `Reader` over another one. Readers are shared
// through std::shared_ptr because a part's body keeps reading from the
// stream of the entity it came from.
//
// A `BufReader` sits on the raw stream of a message: it lets the header
// reader and the multipart delimiter search look ahead without consuming.
// Bytes pass through unchanged; nothing is normalised (line ends included).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::rawmessage {

// A source of bytes. Read fills at most `buffer.size()` bytes and answers
// how many it filled, at least one for a non-empty buffer; at the end of
// the data it fills nothing and fails with commerr::ErrEOF.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual commerr::Result<size_t> Read(std::span<char> buffer) = 0;
};

// A sink of bytes: Write takes all of `data` or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual commerr::Error Write(std::string_view data) = 0;
};

// Reads from bytes held in memory.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Appends everything written to a string it owns.
class StringWriter final : public Writer {
 public:
  commerr::Error Write(std::string_view data) override;
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// A buffered reader with look-ahead. Its buffer holds `capacity()` bytes
// and grows only when a Peek asks for more than that (a multipart
// delimiter longer than the buffer).
class BufReader final : public Reader {
 public:
  static constexpr size_t kDefaultSize = 4096;

  explicit BufReader(std::shared_ptr<Reader> source,
                     size_t size = kDefaultSize);

  commerr::Result<size_t> Read(std::span<char> buffer) override;

  // The next `n` bytes without consuming them; fewer only when the data
  // ends first. Fails only on a read error of the source. The view stays
  // valid until the next call on this reader.
  commerr::Result<std::string_view> Peek(size_t n);
  // The bytes already buffered, reading once from the source when none
  // are: at least one byte, or commerr::ErrEOF at the end of the data.
  commerr::Result<std::string_view> PeekSome();
  // Consumes `n` bytes; `n` must not exceed what a Peek just showed.
  void Discard(size_t n);

  size_t capacity() const { return buf_.size(); }

 private:
  // Reads once from the source into the free space at the end of the
  // buffer. A source that keeps answering nothing is a read error.
  commerr::Error Fill();

  std::shared_ptr<Reader> source_;
  std::vector<char> buf_;
  size_t start_ = 0;    // first unread byte
  size_t end_ = 0;      // one past the last buffered byte
  commerr::Error err_;  // sticky failure of the source, commerr::ErrEOF too
};

// Wraps `source` in a BufReader of at least `min_size` bytes unless it
// already is one.
std::shared_ptr<BufReader> Buffered(std::shared_ptr<Reader> source,
                                    size_t min_size = BufReader::kDefaultSize);

// Everything `source` gives up to its end.
commerr::Result<std::string> ReadAll(Reader& source);

// Copies `source` to `sink` up to the end of the source.
commerr::Error Copy(Writer& sink, Reader& source);

}  // namespace vorn::rawmessage
