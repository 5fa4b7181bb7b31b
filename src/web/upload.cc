#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web/web.h"

namespace vorn::web {

Upload::~Upload() {
  if (file_) std::fclose(file_);
}

bool Upload::Append(const char* data, std::size_t n, std::size_t& memory_left) {
  if (!file_ && n <= memory_left) {
    memory_.append(data, n);
    memory_left -= n;
    size_ += n;
    return true;
  }
  if (!file_) {
    // The whole content moves to the file, so that its memory serves the
    // request's other uploads.
    file_ = std::tmpfile();
    if (!file_) return false;
    if (std::fwrite(memory_.data(), 1, memory_.size(), file_) !=
        memory_.size()) {
      return false;
    }
    memory_left += memory_.size();
    std::string().swap(memory_);
  }
  if (std::fwrite(data, 1, n, file_) != n) return false;
  size_ += n;
  return true;
}

commerr::Result<std::string> Upload::ReadAll() const {
  if (!file_) return memory_;
  if (std::fflush(file_) != 0) {
    return commerr::Fail(
        commerr::New(std::string("upload: flush: ") + std::strerror(errno)));
  }
  std::string out(size_, '\0');
  std::size_t done = 0;
  while (done < size_) {
    ssize_t n = ::pread(fileno(file_), out.data() + done, size_ - done,
                        static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return commerr::Fail(commerr::New(
          std::string("upload: read: ") +
          (n == 0 ? "unexpected end of file" : std::strerror(errno))));
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace vorn::web
