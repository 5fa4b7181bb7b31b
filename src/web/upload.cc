#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "web/web.h"

namespace vorn::web {

Upload::~Upload() {
  if (file_) std::fclose(file_);
}

bool Upload::Append(std::string_view data) {
  size_ += data.size();
  if (!in_memory_) {
    if (!file_ && !(file_ = std::tmpfile())) return false;
    return std::fwrite(data.data(), 1, data.size(), file_) == data.size();
  }
  while (!data.empty()) {
    if (memory_.empty() || memory_.back().size() == kPiece) {
      memory_.emplace_back().reserve(std::min(kPiece, data.size()));
    }
    std::string& block = memory_.back();
    std::string_view part = data.substr(0, kPiece - block.size());
    if (block.size() + part.size() > block.capacity()) block.reserve(kPiece);
    block.append(part);
    data.remove_prefix(part.size());
  }
  return true;
}

commerr::Error Upload::Take(
    const std::function<void(std::string_view)>& piece) {
  if (!file_) {
    for (; !memory_.empty(); memory_.pop_front()) piece(memory_.front());
    return {};
  }
  if (std::fflush(file_) != 0) {
    return commerr::New(std::string("upload: flush: ") + std::strerror(errno));
  }
  std::string buffer(std::min(kPiece, size_), '\0');
  for (std::size_t done = 0; done < size_;) {
    std::size_t want = std::min(kPiece, size_ - done), got = 0;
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
