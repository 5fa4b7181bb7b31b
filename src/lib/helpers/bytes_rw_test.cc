/*
 * Checks the store made by NewBytesReaderWriter, mainly how one position is shared by Read, Write,
 * ReadAll and Seek. The fixture starts each test with an empty store, and tests that need content
 * put a new store in rw_. Write, Pos and Content drive and probe the store, and the two probes
 * leave the position as they found it, so they can stand between any two steps.
 */
#include "lib/helpers/bytes_rw.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {
namespace {

using vorntypes::kSeekCurrent;
using vorntypes::kSeekEnd;
using vorntypes::kSeekStart;

class BytesRWTest : public ::testing::Test {
 protected:
  std::shared_ptr<vorntypes::MessageReaderWriter> rw_ =
      NewBytesReaderWriter(context::Context::Background(), "");

  void Write(std::string_view s) {
    auto n = rw_->Write(std::span<const char>(s.data(), s.size()));
    // A fatal assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, s.size());
  }
  int64_t Pos() { return rw_->Seek(0, kSeekCurrent).value(); }
  std::string Content() {
    // ReadAll moves the position to the end, so it is saved first and put back afterwards.
    int64_t pos = Pos();
    std::string all = rw_->ReadAll().value();
    rw_->Seek(pos, kSeekStart);
    return all;
  }
};

TEST_F(BytesRWTest, WriteReplacesFromThePosition) {
  Write("abc");
  ASSERT_EQ(rw_->Seek(0, kSeekStart).value(), 0);
  // Writing at 0 cuts off all of "abc" first, so the result is "x" and not "xbc".
  Write("x");
  EXPECT_EQ(Content(), "x");
  EXPECT_EQ(Pos(), 1);
  EXPECT_EQ(rw_->Size().value(), 1);

  // Past the end: moved back to the end, no gap.
  Write("yz");
  ASSERT_EQ(rw_->Seek(10, kSeekStart).value(), 10);
  // The content is "xyz", so the write lands at 3, not at 10, and ends at 5.
  Write("12");
  EXPECT_EQ(Content(), "xyz12");
  EXPECT_EQ(Pos(), 5);

  // In the middle: everything after is gone.
  ASSERT_EQ(rw_->Seek(-3, kSeekEnd).value(), 2);
  Write("Q");
  EXPECT_EQ(Content(), "xyQ");
}

TEST_F(BytesRWTest, SeekOriginsAndErrors) {
  Write("hello");
  EXPECT_EQ(rw_->Seek(1, kSeekStart).value(), 1);
  EXPECT_EQ(rw_->Seek(2, kSeekCurrent).value(), 3);
  EXPECT_EQ(rw_->Seek(-1, kSeekEnd).value(), 4);

  auto bad = rw_->Seek(0, 3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "bytesReaderWriter.Seek: invalid whence");
  auto neg = rw_->Seek(-1, kSeekStart);
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().Text(), "bytesReaderWriter.Seek: negative position");
  // The position is 4 here, and 4 + INT64_MAX does not fit in int64_t.
  neg = rw_->Seek(INT64_MAX, kSeekCurrent);  // would wrap around
  ASSERT_FALSE(neg.has_value());
  EXPECT_EQ(neg.error().Text(), "bytesReaderWriter.Seek: negative position");
  EXPECT_EQ(Pos(), 4);  // unchanged by the failures
}

TEST_F(BytesRWTest, ReadAndReadAll) {
  rw_ = NewBytesReaderWriter(context::Context::Background(), "abcde");
  char buf[3];
  EXPECT_EQ(rw_->Read(buf).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Five bytes through a buffer of three give 3, then a short count of 2; only the read after that
  // reports the end.
  EXPECT_EQ(rw_->Read(buf).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "de");
  auto end = rw_->Read(buf);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(commerr::Is(end.error(), commerr::ErrEOF));

  rw_->Seek(10, kSeekStart);
  EXPECT_TRUE(commerr::Is(rw_->Read(buf).error(), commerr::ErrEOF));
  // ReadAll returns the whole content although the position is 10, and leaves the position at the
  // end, 5.
  EXPECT_EQ(rw_->ReadAll().value(), "abcde");
  EXPECT_EQ(Pos(), 5);

  EXPECT_FALSE(rw_->ReOpen());
  EXPECT_EQ(Pos(), 0);
  EXPECT_EQ(rw_->Read(buf).value(), 3u);
}

TEST_F(BytesRWTest, CloseFlagsAndParams) {
  rw_ = NewBytesReaderWriter(context::Context::Background(), "abc");
  EXPECT_EQ(rw_->FileName(), "");
  EXPECT_EQ(rw_->Name(), "");
  EXPECT_TRUE(rw_->GetFlags().empty());
  rw_->SetFlags({"\\Seen", "\\Flagged"});
  EXPECT_EQ(rw_->GetFlags(), (std::vector<std::string>{"\\Seen", "\\Flagged"}));
  EXPECT_TRUE(rw_->GetParams().empty());
  rw_->GetParams()["k"] = 1;
  EXPECT_EQ(rw_->GetParams().count("k"), 1u);  // the store's own map
  EXPECT_FALSE(rw_->Sync());

  rw_->Seek(2, kSeekStart);
  EXPECT_FALSE(rw_->Close());
  EXPECT_EQ(rw_->Size().value(), 0);
  // Close empties the store but keeps the position, which now lies past the size of 0.
  EXPECT_EQ(Pos(), 2);
  rw_ = NewBytesReaderWriter(context::Context::Background(), "abc");
  EXPECT_FALSE(rw_->Destroy());
  EXPECT_EQ(rw_->Size().value(), 0);
}

}  // namespace
}  // namespace vorn::helpers
