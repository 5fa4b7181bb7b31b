/*
 * Checks the choice of coding alone, by running a table of Accept-Encoding values through
 * PreferredCoding; no answer is compressed here.
 */
#include "web/compress.h"

#include <gtest/gtest.h>

namespace vorn::web {
namespace {

// The rows cover weights, ties, refusals and the star; "brotli, gzipped" shows that a name has to
// match whole.
TEST(PreferredCodingTest, WeighsWhatTheClientTakes) {
  struct {
    const char* accept;
    Coding want;
  } cases[] = {
      {"", Coding::kIdentity},
      {"gzip, deflate, br", Coding::kBrotli},
      {"GZIP", Coding::kGzip},
      {"x-gzip", Coding::kGzip},
      {"deflate, identity", Coding::kIdentity},
      {"br;q=0, gzip", Coding::kGzip},
      {"br; q=0.000, gzip;q=0.001", Coding::kGzip},
      {"br;q=0.5, gzip;q=0.51", Coding::kGzip},
      {"br;q=0.5, gzip;q=0.5", Coding::kBrotli},
      {"br;q=0, gzip;q=0", Coding::kIdentity},
      {"*", Coding::kBrotli},
      {"*;q=0, gzip", Coding::kGzip},
      {"gzip;q=0, *", Coding::kBrotli},
      {"brotli, gzipped", Coding::kIdentity},
      {"br;level=1;q=1.0", Coding::kBrotli},
  };
  for (const auto& c : cases) {
    // The header value is printed on failure to tell the rows apart, and the remaining rows still
    // run.
    EXPECT_EQ(PreferredCoding(c.accept), c.want) << c.accept;
  }
}

}  // namespace
}  // namespace vorn::web
