#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "web/web.h"

namespace vorn::web {

// Up to kPiece bytes of content in a mapping of its own: unmapped once
// handed over, its pages go back to the system at once, where the allocator
// would keep them a while beside what is being made of them. Its room
// grows by doubling as content comes and is fitted to the content when the
// upload ends, so that a file's blocks are sized to it.
class Upload::Block {
 public:
  Block() = default;
  ~Block() {
    if (room_ > 0) ::munmap(data_, room_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  bool full() const { return size_ == kPiece; }
  // Takes what fits of `data` off its front; false when no room could be
  // made for it.
  bool Fill(std::string_view& data) {
    std::size_t n = std::min(data.size(), kPiece - size_);
    if (size_ + n > room_ &&
        !Resize(std::min(kPiece, std::max(size_ + n, 2 * room_)))) {
      return false;
    }
    std::memcpy(static_cast<char*>(data_) + size_, data.data(), n);
    size_ += n;
    data.remove_prefix(n);
    return true;
  }
  // Gives back the room beyond the content.
  void Fit() {
    if (size_ > 0) Resize(size_);
  }
  std::string_view content() const {
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  // Makes the room `bytes`, rounded up to whole pages; the content stays.
  bool Resize(std::size_t bytes) {
    static const std::size_t page =
        static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t room = (bytes + page - 1) / page * page;
    if (room == room_) return true;
    void* data = room_ == 0 ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                            : ::mremap(data_, room_, room, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) return false;
    data_ = data;
    room_ = room;
    return true;
  }

  void* data_ = nullptr;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

Upload::Upload(std::string name, std::string filename, std::string content_type,
               bool in_memory)
    : name_(std::move(name)),
      filename_(std::move(filename)),
      content_type_(std::move(content_type)),
      in_memory_(in_memory) {}

Upload::~Upload() {
  if (file_) std::fclose(file_);
}

bool Upload::Append(std::string_view data) {
  size_ += data.size();
  if (!in_memory_) {
    if (!file_ && !(file_ = std::tmpfile())) return false;
    return std::fwrite(data.data(), 1, data.size(), file_) == data.size();
  }
  if (blocks_.empty() && size_ <= kSmall) {
    if (size_ > small_.capacity()) {
      // Doubled as a string grows, but never beyond kSmall.
      small_.reserve(std::min(kSmall, std::max(size_, 2 * small_.capacity())));
    }
    small_.append(data);
    return true;
  }
  if (blocks_.empty()) {
    // Too large to be held as it is: what was held starts the first block.
    std::string held;
    held.swap(small_);
    if (!AppendToBlocks(held)) return false;
  }
  return AppendToBlocks(data);
}

bool Upload::AppendToBlocks(std::string_view data) {
  while (!data.empty()) {
    if (blocks_.empty() || blocks_.back()->full()) {
      blocks_.push_back(std::make_unique<Block>());
    }
    if (!blocks_.back()->Fill(data)) return false;
  }
  return true;
}

void Upload::Finish() {
  if (!blocks_.empty()) blocks_.back()->Fit();
}

commerr::Error Upload::Take(
    const std::function<void(std::string_view)>& piece) {
  if (!file_) {
    if (!small_.empty()) piece(small_);
    std::string().swap(small_);
    for (auto& block : blocks_) {
      piece(block->content());
      block.reset();
    }
    blocks_.clear();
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
