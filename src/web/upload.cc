#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "web/form.h"
#include "web/web.h"

namespace vorn::web {

Upload::~Upload() {
  if (file_) std::fclose(file_);
}

bool Upload::Append(std::string_view data, uint64_t left) {
  size_ += data.size();
  if (in_memory_) {
    GrowField(memory_, data, left);
    return true;
  }
  if (!file_ && !(file_ = std::tmpfile())) return false;
  return std::fwrite(data.data(), 1, data.size(), file_) == data.size();
}

void Upload::Finish() { memory_ = FittedField(std::move(memory_)); }

commerr::Error Upload::Read(
    std::size_t size,
    const std::function<void(std::string_view)>& piece) const {
  if (!file_) {
    for (std::size_t at = 0; at < memory_.size(); at += size) {
      piece(std::string_view(memory_).substr(at, size));
    }
    return {};
  }
  if (std::fflush(file_) != 0) {
    return commerr::New(std::string("upload: flush: ") + std::strerror(errno));
  }
  std::string buffer(std::min(size, size_), '\0');
  for (std::size_t done = 0; done < size_;) {
    std::size_t want = std::min(size, size_ - done), got = 0;
    while (got < want) {
      ssize_t n = ::pread(fileno(file_), buffer.data() + got, want - got,
                          static_cast<off_t>(done + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return commerr::New(
            std::string("upload: read: ") +
            (n == 0 ? "unexpected end of file" : std::strerror(errno)));
      }
      got += static_cast<std::size_t>(n);
    }
    piece(std::string_view(buffer.data(), want));
    done += want;
  }
  return {};
}

}  // namespace vorn::web
