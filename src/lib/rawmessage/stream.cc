/*
 * Moves bytes from a pulled source to a consumer in chunks, with an optional look-ahead buffer in
 * between. BufReader keeps its unread bytes between start_ and end_; peeks and reads call Fill
 * only when that range is too short, and Discard or Read then advances start_. ReadAll and Copy
 * drain a source to its end and treat ErrEOF as success. Both they and Fill pull through ReadSome,
 * which bounds the retries on empty answers.
 */
#include "lib/rawmessage/stream.h"

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"

namespace vorn::rawmessage {
namespace {

// How many empty answers in a row a source may give before the reader
// gives up instead of spinning.
constexpr int kMaxEmptyReads = 100;

// Reads at least one byte, or fails.
commerr::Result<size_t> ReadSome(Reader& source, std::span<char> buffer) {
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    auto n = source.Read(buffer);
    if (!n || *n > 0) return n;
  }
  return commerr::Fail(commerr::New("read: no progress from the source"));
}

}  // namespace

commerr::Result<size_t> StringReader::Read(std::span<char> buffer) {
  if (pos_ >= data_.size()) return commerr::Fail(commerr::ErrEOF);
  const size_t n = std::min(buffer.size(), data_.size() - pos_);
  std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

commerr::Error StringWriter::Write(std::string_view data) {
  data_.append(data);
  return {};
}

BufReader::BufReader(std::shared_ptr<Reader> source, size_t size)
    : source_(std::move(source)), buf_(std::max<size_t>(size, 16)) {}

// Callers must hold fewer unread bytes than the buffer's size, so that moving them to the front
// leaves room; a full buffer would hand ReadSome an empty span. With 16 bytes, start_ 10 and end_
// 16, the 6 unread bytes move to 0 and 10 are free.
commerr::Error BufReader::Fill() {
  if (err_) return err_;
  if (start_ > 0) {  // move the unread bytes to the front
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = ReadSome(*source_,
                    std::span<char>(buf_.data() + end_, buf_.size() - end_));
  if (!n) {
    // Bytes buffered before the failure stay readable, since Read and PeekSome come here only once
    // the buffer is empty.
    err_ = n.error();
    return err_;
  }
  end_ += *n;
  return {};
}

commerr::Result<size_t> BufReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (start_ == end_) {
    if (auto err = Fill()) return commerr::Fail(err);
  }
  const size_t n = std::min(buffer.size(), end_ - start_);
  std::memcpy(buffer.data(), buf_.data() + start_, n);
  start_ += n;
  return n;
}

commerr::Result<std::string_view> BufReader::Peek(size_t n) {
  // Growing first guarantees that the loop can reach n, as Fill never enlarges the buffer.
  if (n > buf_.size()) buf_.resize(n);
  while (end_ - start_ < n) {
    if (auto err = Fill()) {
      if (commerr::Is(err, commerr::ErrEOF)) break;
      return commerr::Fail(err);
    }
  }
  return std::string_view(buf_.data() + start_, std::min(n, end_ - start_));
}

commerr::Result<std::string_view> BufReader::PeekSome() {
  if (start_ == end_) {
    if (auto err = Fill()) return commerr::Fail(err);
  }
  return std::string_view(buf_.data() + start_, end_ - start_);
}

void BufReader::Discard(size_t n) { start_ += std::min(n, end_ - start_); }

std::shared_ptr<BufReader> Buffered(std::shared_ptr<Reader> source,
                                    size_t min_size) {
  auto buffered = std::dynamic_pointer_cast<BufReader>(source);
  // A smaller BufReader gets wrapped in a second one, which reads ahead from it, so callers must
  // continue on the returned reader.
  if (buffered && buffered->capacity() >= min_size) return buffered;
  return std::make_shared<BufReader>(std::move(source), min_size);
}

commerr::Result<std::string> ReadAll(Reader& source) {
  std::string out;
  char chunk[4096];
  for (;;) {
    auto n = ReadSome(source, chunk);
    if (!n) {
      if (commerr::Is(n.error(), commerr::ErrEOF)) return out;
      return commerr::Fail(n.error());
    }
    out.append(chunk, *n);
  }
}

commerr::Error Copy(Writer& sink, Reader& source) {
  char chunk[4096];
  for (;;) {
    auto n = ReadSome(source, chunk);
    if (!n) {
      if (commerr::Is(n.error(), commerr::ErrEOF)) return {};
      return n.error();
    }
    if (auto err = sink.Write(std::string_view(chunk, *n))) return err;
  }
}

}  // namespace vorn::rawmessage
