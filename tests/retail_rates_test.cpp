// Read rates of the retail region scan on rendered 1280x720 frames at default options,
// through the bar field enlarged by 15 % and the full frame: the floor on frames of
// moderate degradation, and no misread on hard frames or on symbol-free clutter.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "native-core/region_scan.h"
#include "support/retail_fixtures.h"
#include "support/retail_frames.h"
#include "support/sanitized.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
using dravik_test::RateCase;

namespace {

// Sanitizer builds run about ten times slower: they scan every sixth frame.
constexpr size_t kStride = dravik_test::sanitized_stride(6);

struct Reads {
  int right = 0;           // frames that read their own digits
  int other = 0;           // frames with a barcode of other digits
  std::string misses;      // the cases that did not read, for the failure message
  std::string misreads;
};

std::string describe(const RateCase& c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "{%.1f px, %.1f deg, tilt %.0f axis %d, blur %.1f, noise %.0f, seed %u} ", c.module_px,
                c.degrees, c.tilt_degrees, c.tilt_axis, c.blur_modules, c.noise, c.seed);
  return buf;
}

Reads read_all(const std::vector<RateCase>& cases) {
  bc::region_scan::RegionScanner scanner;
  Reads reads;
  for (const RateCase& c : cases) {
    const dravik_test::RateFrame f = dravik_test::rate_frame(c);
    auto result = scanner.scan(dravik_test::view_of(f.frame.image), f.quads, bc::RegionScanOptions{});
    EXPECT_TRUE(result.ok());
    if (!result) continue;
    bool right = false, other = false;
    for (const auto& b : result->frame.barcodes) {
      (dravik_test::digits_text(b.digits) == f.text ? right : other) = true;
    }
    reads.right += right ? 1 : 0;
    reads.other += other ? 1 : 0;
    if (!right) reads.misses += describe(c);
    if (other) reads.misreads += describe(c);
  }
  return reads;
}

// A grid of cases with random rotations in [0, 90] degrees, thinned under sanitizers.
std::vector<RateCase> grid(const std::vector<double>& modules, const std::vector<double>& blurs,
                           const std::vector<double>& noises, const std::vector<double>& tilts, int per_cell,
                           uint32_t first_seed) {
  std::mt19937 rng(first_seed);
  std::uniform_real_distribution<double> angle(0.0, 90.0);
  std::vector<RateCase> cases;
  uint32_t seed = first_seed;
  for (double m : modules)
    for (double b : blurs)
      for (double n : noises)
        for (double t : tilts)
          for (int k = 0; k < per_cell; ++k) {
            RateCase c{m, angle(rng), t, int(seed % 2), b, n, seed};
            if (seed++ % kStride == 0) cases.push_back(c);
          }
  return cases;
}

}  // namespace

// 2 to 4 px/module, blur up to 0.4 module, noise up to 4, tilt up to 20 degrees: at least
// 98 % of the frames read their digits and none reads other digits.
TEST(RetailRates, ModerateFramesReadTheirDigits) {
  const auto cases = grid({2.0, 3.0, 4.0}, {0.2, 0.4}, {2.0, 4.0}, {0.0, 10.0, 20.0}, 2, 1000);
  const Reads reads = read_all(cases);
  EXPECT_GE(reads.right * 100, int(cases.size()) * 98) << reads.right << " of " << cases.size()
                                                        << " read; missed: " << reads.misses;
  EXPECT_EQ(reads.other, 0) << reads.misreads;
}

// Frames past the floor (1.5 px/module, blur up to 0.8 module, noise 6, tilt 30 degrees)
// may stay unread but never report other digits.
TEST(RetailRates, HardFramesReportNoOtherDigits) {
  const auto cases = grid({1.5, 2.0}, {0.6, 0.8}, {6.0}, {30.0}, 4, 5000);
  const Reads reads = read_all(cases);
  EXPECT_EQ(reads.other, 0) << reads.misreads;
}

// Symbol-free clutter (grey blocks, speckle, groups of bars) through three region quads
// and the full frame gives no barcode.
TEST(RetailRates, ClutterFramesGiveNoBarcode) {
  bc::region_scan::RegionScanner scanner;
  for (uint32_t i = 0; i < 16; i += uint32_t(kStride)) {
    const dravik_test::RateFrame f = dravik_test::clutter_frame(100000 + i);
    auto result = scanner.scan(dravik_test::view_of(f.frame.image), f.quads, bc::RegionScanOptions{});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->frame.barcodes.empty()) << "clutter frame " << i << " read "
                                                << dravik_test::digits_text(result->frame.barcodes[0].digits);
  }
}
