/*
 * Keeps a message in one string with a single position shared by reading and writing. A write
 * leaves that position at the end, so ReOpen or Seek must come before the content is read back
 * with Read. There is no lock, so threads sharing a store must take turns.
 */
#include "lib/helpers/bytes_rw.h"

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {
namespace {

using commerr::Error;
using commerr::Result;

const Error ErrInvalidWhence =
    commerr::New("bytesReaderWriter.Seek: invalid whence");
const Error ErrNegativePosition =
    commerr::New("bytesReaderWriter.Seek: negative position");

class bytesReaderWriter final : public vorntypes::MessageReaderWriter {
 public:
  explicit bytesReaderWriter(std::string initial) : s_(std::move(initial)) {}

  Error Close() override {
    // The content is gone after this and Read reports the end of file, but flags and parameters
    // stay.
    s_.clear();
    s_.shrink_to_fit();
    return {};
  }
  Error Destroy() override { return Close(); }
  std::string FileName() override { return {}; }
  std::vector<std::string> GetFlags() override { return flags_; }
  std::string Name() override { return {}; }
  vorntypes::Params& GetParams() override { return params_; }
  Error ReOpen() override {
    i_ = 0;
    return {};
  }

  Result<size_t> Read(std::span<char> buffer) override {
    // Seek may have left the position past the end, hence the comparison with >=.
    if (i_ >= Len()) return commerr::Fail(commerr::ErrEOF);
    size_t n = std::min(buffer.size(), static_cast<size_t>(Len() - i_));
    std::memcpy(buffer.data(), s_.data() + i_, n);
    i_ += static_cast<int64_t>(n);
    return n;
  }

  Result<std::string> ReadAll() override {
    // Returns the whole content wherever the position was, and a following Read finds the end.
    i_ = Len();
    return s_;
  }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t base;
    switch (whence) {
      case vorntypes::kSeekStart:
        base = 0;
        break;
      case vorntypes::kSeekCurrent:
        base = i_;
        break;
      case vorntypes::kSeekEnd:
        base = Len();
        break;
      default:
        return commerr::Fail(ErrInvalidWhence);
    }
    int64_t pos;
    // With 10 bytes, -3 from the end gives 7 and -11 gives -1, which is refused, as is a sum that
    // overflows. The old position then stays.
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0) {
      return commerr::Fail(ErrNegativePosition);
    }
    i_ = pos;
    return pos;
  }

  void SetFlags(std::vector<std::string> flags) override {
    flags_ = std::move(flags);
  }
  Result<int64_t> Size() override { return Len(); }
  Error Sync() override { return {}; }

  Result<size_t> Write(std::span<const char> data) override {
    // Everything from the position on is replaced; no gap is ever made.
    if (i_ < Len()) s_.resize(static_cast<size_t>(i_));
    // At position 4 of 10 bytes, writing 3 leaves 7 bytes and the position at 7.
    s_.append(data.data(), data.size());
    i_ = Len();
    return data.size();
  }

 private:
  int64_t Len() const { return static_cast<int64_t>(s_.size()); }

  std::string s_;
  int64_t i_ = 0;
  std::vector<std::string> flags_;
  vorntypes::Params params_;
};

}  // namespace

std::shared_ptr<vorntypes::MessageReaderWriter> NewBytesReaderWriter(
    const context::Context&, std::string initial) {
  return std::make_shared<bytesReaderWriter>(std::move(initial));
}

}  // namespace vorn::helpers
