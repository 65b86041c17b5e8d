// Retail profile runs (extremes with hysteresis, per-edge thresholds) and row sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "multiformat/retail_profile.h"

namespace rp = barcode_multiformat::retail_profile;
using Bytes = std::vector<uint8_t>;

// Offsets are whole sample indexes while widths are measured between interpolated crossings. For
// "two edges" the threshold is (200 + 50) / 2 = 125, halfway from 200 to 50, so the edges lie at
// 1.5 and 3.5 and the widths are 1.5, 2 and 2.5, which add up to the row length of 6.
TEST(ProfileRuns, Cases) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes binary;
    std::vector<float> widths;
    std::vector<uint64_t> offsets;
  } cases[] = {
      {"two edges", {200, 200, 50, 50, 200, 200}, {0, 0, 1, 1, 0, 0}, {1.5f, 2, 2.5f}, {0, 2, 4, 6}},
      {"below hysteresis", {100, 103, 107, 100, 101}, {0, 0, 0, 0, 0}, {5}, {0, 5}},
      {"starts dark", {30, 30, 220, 220, 30}, {1, 1, 0, 0, 1}, {1.5f, 2, 1.5f}, {0, 2, 4, 5}},
      // Threshold (200 + 40) / 2 = 120 crossed between 200 and 100: at 1 + 80/100.
      {"sub-sample edge", {200, 200, 100, 40, 40}, {0, 0, 1, 1, 1}, {1.8f, 3.2f}, {0, 2, 5}},
      {"empty", {}, {}, {}, {0}},
  };
  for (const auto& c : cases) {
    const rp::Runs r = rp::runs(c.row);
    EXPECT_EQ(r.binary, c.binary) << c.name;
    EXPECT_EQ(r.offsets, c.offsets) << c.name;
    // Stops the test on a length mismatch, since the loop below indexes r.widths by the expected
    // count.
    ASSERT_EQ(r.widths.size(), c.widths.size()) << c.name;
    for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_FLOAT_EQ(r.widths[i], c.widths[i]) << c.name << " run " << i;
  }
}

TEST(SharpenRow, Cases) {
  EXPECT_EQ(rp::sharpen_row(Bytes{77, 77, 77, 77}), (Bytes{77, 77, 77, 77}));
  // The peak gives 18 * 120 - 4 * 200 - 200 = 1160, and (1160 + 4) / 8 rounds down to 145. Its
  // neighbours give 720 and so 90.
  EXPECT_EQ(rp::sharpen_row(Bytes{100, 100, 120, 100, 100}), (Bytes{98, 90, 145, 90, 98}));
  EXPECT_EQ(rp::sharpen_row(Bytes{200, 200, 0, 200, 200}), (Bytes{225, 255, 0, 255, 225}));
  EXPECT_EQ(rp::sharpen_row(Bytes{5}), (Bytes{5}));
  EXPECT_TRUE(rp::sharpen_row(Bytes{}).empty());
}

TEST(SharpenRow, EveryLengthMatchesTheClampedKernel) {
  // Rows of every length up to 40 (the border columns, whole blocks of eight and the
  // columns after them), with extremes that drive the kernel past both ends of a byte.
  for (size_t n = 1; n <= 40; ++n) {
    Bytes row(n);
    for (size_t i = 0; i < n; ++i) row[i] = uint8_t(i % 5 == 0 ? 255 : i % 3 == 0 ? 0 : (i * 97 + n * 31) % 256);
    // Repeats the end samples past the border, which needs n of at least 1.
    const auto at = [&](long i) { return long(row[size_t(std::clamp(i, 0L, long(n) - 1))]); };
    Bytes want(n);
    for (long i = 0; i < long(n); ++i) {
      // The weights add up to 18 - 8 - 2 = 8, so a flat row comes back unchanged after the
      // division by 8.
      const long x = 18 * at(i) - 4 * (at(i - 1) + at(i + 1)) - (at(i - 2) + at(i + 2));
      want[size_t(i)] = uint8_t(std::clamp(long(std::floor(double(x + 4) / 8.0)), 0L, 255L));
    }
    EXPECT_EQ(rp::sharpen_row(row), want) << n;
  }
}

TEST(ProfileRuns, ReusedListsAreRefilled) {
  rp::Runs r = rp::runs(Bytes{30, 30, 220, 220, 30});
  rp::runs_into(Bytes{200, 200, 50, 50, 200, 200}, r);
  EXPECT_EQ(r.offsets, (std::vector<uint64_t>{0, 2, 4, 6}));
  EXPECT_EQ(r.widths.size(), 3u);
  EXPECT_EQ(r.binary, (Bytes{0, 0, 1, 1, 0, 0}));
  // Longer than the five samples written next, so leftover entries would show.
  Bytes sharp = {1, 2, 3, 4, 5, 6, 7, 8};
  rp::sharpen_row_into(Bytes{100, 100, 120, 100, 100}, sharp);
  EXPECT_EQ(sharp, (Bytes{98, 90, 145, 90, 98}));
}
