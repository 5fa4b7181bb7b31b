#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "web/web.h"

namespace vorn::web {
namespace {

// `size` bytes that differ from place to place, so that content handed
// back out of order shows.
std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 7 + i / 251) % 256);
  }
  return content;
}

// `count` appends of `size` bytes each.
std::vector<std::size_t> Appends(std::size_t count, std::size_t size) {
  return std::vector<std::size_t>(count, size);
}

// The address space of this process, in KiB.
long VmSizeKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  }
  return -1;
}

// Whatever the content's size and the sizes it arrives in, it comes back
// whole and in order, in pieces of kPiece bytes but the last: those that
// encode each piece to Base64 rely on it.
TEST(UploadTest, HandsBackItsContentInWholePieces) {
  constexpr std::size_t kSmall = Upload::kSmall, kPiece = Upload::kPiece;
  struct {
    bool in_memory;
    std::vector<std::size_t> appends;
  } cases[] = {
      {true, {}},
      {true, {1}},
      {true, {kSmall}},
      {true, Appends(kSmall / 1000 + 1, 1000)},  // grows past kSmall
      {true, {kSmall - 1, 1, 1}},
      {true, {kSmall + 1}},
      {true, {kPiece, kPiece + 5}},
      {true, Appends(610, 4096)},  // blocks beyond the first
      {false, {1}},
      {false, Appends(610, 4096)},
  };
  for (const auto& c : cases) {
    std::size_t size = 0;
    for (std::size_t n : c.appends) size += n;
    const std::string want = Content(size);
    std::string label = std::to_string(size) + " bytes in " +
                        std::to_string(c.appends.size()) + " appends" +
                        (c.in_memory ? ", in memory" : ", in a file");
    Upload upload("f", "f.bin", "application/octet-stream", c.in_memory);
    std::size_t at = 0;
    for (std::size_t n : c.appends) {
      ASSERT_TRUE(upload.Append(std::string_view(want).substr(at, n)));
      at += n;
    }
    upload.Finish();
    EXPECT_EQ(upload.size(), size) << label;
    EXPECT_EQ(upload.in_file(), !c.in_memory && size > 0) << label;

    std::string got;
    std::vector<std::size_t> pieces;
    ASSERT_FALSE(upload.Take([&](std::string_view piece) {
      got += piece;
      pieces.push_back(piece.size());
    })) << label;
    EXPECT_TRUE(got == want) << label;
    EXPECT_EQ(pieces.size(), (size + kPiece - 1) / kPiece) << label;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i], kPiece) << label << ", piece " << i;
    }
  }
}

// A form of many small files costs about their bytes: none of them takes
// a block's mapping.
TEST(UploadTest, SmallFilesTakeNoBlocks) {
  constexpr std::size_t kFiles = 800;
  const std::string content = Content(Upload::kSmall);
  const long before = VmSizeKiB();
  std::vector<std::unique_ptr<Upload>> uploads;
  for (std::size_t i = 0; i < kFiles; ++i) {
    uploads.push_back(std::make_unique<Upload>("f", "f.bin", "", true));
    ASSERT_TRUE(uploads.back()->Append(i % 2 ? "z" : content));
  }
  const long growth = VmSizeKiB() - before;
  // A block each would be 600 MiB; the bytes are 25 MiB.
  EXPECT_LT(growth, 64 << 10) << growth << " KiB";
}

// A file a little over kSmall takes a block of about its size, not of
// kPiece bytes, while it arrives in small pieces as after it ends; a
// larger one takes blocks of kPiece bytes and one sized to its rest.
TEST(UploadTest, BlocksAreSizedToTheirContent) {
  constexpr std::size_t kFiles = 64;
  struct {
    std::size_t size;
    long most_kib;  // for all kFiles of them; the bytes and a little
  } cases[] = {
      {Upload::kSmall + 1, kFiles * 72},
      {Upload::kPiece + 5000, kFiles * (Upload::kPiece / 1024 + 64)},
  };
  for (const auto& c : cases) {
    const std::string content = Content(c.size);
    const long before = VmSizeKiB();
    std::vector<std::unique_ptr<Upload>> uploads;
    for (std::size_t i = 0; i < kFiles; ++i) {
      uploads.push_back(std::make_unique<Upload>("f", "f.bin", "", true));
      for (std::size_t at = 0; at < c.size; at += 4096) {
        ASSERT_TRUE(
            uploads.back()->Append(std::string_view(content).substr(at, 4096)));
      }
      uploads.back()->Finish();
    }
    const long growth = VmSizeKiB() - before;
    EXPECT_LT(growth, c.most_kib) << c.size << " bytes: " << growth << " KiB";
  }
}

}  // namespace
}  // namespace vorn::web
