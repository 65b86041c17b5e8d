// Perspective crops of a captured frame.
#include "multiformat/rectify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using barcode_multiformat::rectify::Source;

namespace {

// Two rows, 10 20 30 over 40 50 61. The 61 makes one four-pixel mean fractional, so its rounding
// is tested too.
Source source_3x2() {
  Source s;
  s.pixels = {10, 20, 30, 40, 50, 61};
  s.width = 3;
  s.height = 2;
  return s;
}

}  // namespace

TEST(Rectify, HalfPixelShiftReproducesTheSource) {
  Source s = source_3x2();
  // Sampling is at pixel centres: output pixel (0, 0) enters as (0.5, 0.5), and the −0.5 terms
  // bring it to source position (0, 0), so no neighbours are blended in.
  s.coefficients = {1, 0, -0.5, 0, 1, -0.5, 0, 0};
  std::vector<uint8_t> out;
  ASSERT_TRUE(s.sample(out, 3, 2));
  EXPECT_EQ(out, s.pixels);
}

TEST(Rectify, IdentitySamplesPixelCornersAndWhiteOutside) {
  Source s = source_3x2();
  s.coefficients = {1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> out;
  ASSERT_TRUE(s.sample(out, 3, 2));
  // (10 + 20 + 40 + 50) / 4 = 30; (20 + 30 + 50 + 61) / 4 = 40.25; the last column and row lie outside.
  EXPECT_EQ(out, (std::vector<uint8_t>{30, 40, 255, 255, 255, 255}));
  // A perspective row: g ≠ 0 still maps the first pixel centre.
  s.coefficients = {1, 0, -0.5, 0, 1, -0.5, 0.25, 0};
  // Both numerators are 0.5 − 0.5 = 0, so dividing by 0.25 · 0.5 + 1 = 1.125 still gives position
  // (0, 0).
  ASSERT_TRUE(s.sample(out, 1, 1));
  EXPECT_EQ(out[0], 10);
}

TEST(Rectify, RefusalsLeaveTheOutputUntouched) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint64_t w, h;
    double coefficient;
    bool empty_source;
  };
  // 8192 × 4097 is one row above the accepted maximum. 2^33 × 2^32 is 2^65, which wraps to 0 in
  // uint64_t, so a limit on the bare product would miss it.
  const Case cases[] = {
      {0, 5, 1.0, false},          {5, 0, 1.0, false},         {8192, 4097, 1.0, false},
      {uint64_t{1} << 33, uint64_t{1} << 32, 1.0, false},     {4, 4, inf, false},
      {4, 4, std::nan(""), false}, {4, 4, 1.0, true},
  };
  for (const Case& c : cases) {
    Source s = source_3x2();
    if (c.empty_source) s.pixels.clear();
    s.coefficients = {c.coefficient, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> out = {7, 7, 7};
    EXPECT_FALSE(s.sample(out, c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7}));
  }
}

TEST(Rectify, LargestCropIsAccepted) {
  Source s = source_3x2();
  s.coefficients = {1, 0, -0.5, 0, 1, -0.5, 0, 0};
  std::vector<uint8_t> out;
  ASSERT_TRUE(s.sample(out, 8192, 4096));
  ASSERT_EQ(out.size(), 33'554'432u);
  EXPECT_EQ(out[0], 10);
  // Row 1, column 2 of the wide crop: the last source pixel.
  EXPECT_EQ(out[8192 + 2], 61);
  EXPECT_EQ(out.back(), 255);
}
