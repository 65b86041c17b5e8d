// The exported binarisation kernel of every library, through dlopen.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "native-core/preprocess.h"
#include "support/library.h"

using namespace dravik_test;

TEST(Kernel, SizesParametersAndUniformImages) {
  for (const auto& p : library_paths()) {
    Library lib(p.path);
    KernelApi k(lib);
    EXPECT_EQ(k.create(0, 5), nullptr) << p.name;
    // 4000 × 2001 is 8,004,000 pixels and is refused, while the 8,000,000 of 4000 × 2000 below are
    // accepted.
    EXPECT_EQ(k.create(4000, 2001), nullptr) << p.name;
    // 2^33 × 2^33 is 2^66, which wraps to 0 in 64 bits, so the refusal cannot rest on comparing
    // the plain product with the limit.
    EXPECT_EQ(k.create(uint64_t(1) << 33, uint64_t(1) << 33), nullptr) << p.name;
    ThresholdKernel* big = k.create(4000, 2000);
    ASSERT_NE(big, nullptr) << p.name;
    k.destroy(big);

    EXPECT_EQ(k.input(nullptr), nullptr);
    EXPECT_EQ(k.output(nullptr), nullptr);
    EXPECT_EQ(k.box(nullptr, 3, 0.0), 0);
    EXPECT_EQ(k.process(nullptr, 3, 0.0), 0);
    k.destroy(nullptr);

    // Images one pixel wide or high make the window reach past the borders, where a uniform image
    // must still average to its own value.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{13, 9}, {1, 7}, {7, 1}}) {
      ThresholdKernel* kern = k.create(w, h);
      ASSERT_NE(kern, nullptr);
      uint8_t* in = k.input(kern);
      uint8_t* out = k.output(kern);
      for (uint64_t i = 0; i < w * h; ++i) EXPECT_EQ(out[i], 0);
      std::fill(in, in + w * h, 100);
      ASSERT_EQ(k.box(kern, 5, 0.0), 1);
      for (uint64_t i = 0; i < w * h; ++i) EXPECT_EQ(out[i], 0) << "box, offset 0";
      // A pixel turns 255 only when it lies above the mean less the offset: 100 > 100 - 0 fails,
      // 100 > 100 - 1 holds.
      ASSERT_EQ(k.box(kern, 5, 1.0), 1);
      for (uint64_t i = 0; i < w * h; ++i) EXPECT_EQ(out[i], 255) << "box, offset 1";
      // The box call left 255 everywhere, so the 7s make sure the Gaussian pass writes its own
      // result.
      std::fill(out, out + w * h, 7);
      ASSERT_EQ(k.process(kern, 31, 1.0), 1);
      for (uint64_t i = 0; i < w * h; ++i) EXPECT_EQ(out[i], 255) << "gaussian, offset 1";
      // Broken parameters leave the output as it was.
      std::fill(out, out + w * h, 7);
      // 1 is too small, 2 and 4 are even, and 103 is too large.
      for (uint64_t block : {1u, 2u, 4u, 103u}) {
        EXPECT_EQ(k.box(kern, block, 0.0), 0);
        EXPECT_EQ(k.process(kern, block, 0.0), 0);
      }
      for (double offset : {INFINITY, -INFINITY, NAN}) {
        EXPECT_EQ(k.box(kern, 3, offset), 0);
        EXPECT_EQ(k.process(kern, 3, offset), 0);
      }
      for (uint64_t i = 0; i < w * h; ++i) EXPECT_EQ(out[i], 7);
      k.destroy(kern);
    }
  }
}

TEST(Kernel, GaussianRadiusByBlock) {
  // The weight count is 2 * radius + 1 and need not equal the block: block 3 has 7 weights, block
  // 31 has 31, block 101 has 95.
  const struct { uint64_t block; size_t radius; } rows[] = {{3, 3}, {5, 4}, {11, 6}, {31, 15}, {51, 24}, {101, 47}};
  std::vector<double> w;
  for (const auto& r : rows) {
    barcode_research_core::preprocess::gaussian_weights(r.block, w);
    EXPECT_EQ(w.size(), 2 * r.radius + 1) << r.block;
    double sum = 0.0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(w.front(), w.back());
  }
}

TEST(Kernel, BoxMeanFollowsTheWindow) {
  Library lib(library_paths()[0].path);
  KernelApi k(lib);
  // One dark pixel in a light row: with block 3 its neighbours see a mean of
  // (200 + 200 + 20) / 3 / 3 (box over 3 × 3) below their value, and it stays dark.
  ThresholdKernel* kern = k.create(9, 9);
  uint8_t* in = k.input(kern);
  std::fill(in, in + 81, 200);
  in[4 * 9 + 4] = 20;
  ASSERT_EQ(k.box(kern, 3, 0.0), 1);
  const uint8_t* out = k.output(kern);
  // The window around it averages (8 * 200 + 20) / 9 = 180: the pixel's 20 is below that, its
  // neighbour's 200 above.
  EXPECT_EQ(out[4 * 9 + 4], 0);
  EXPECT_EQ(out[4 * 9 + 5], 255);
  EXPECT_EQ(out[0], 0);  // far from the dark pixel the mean equals the value
  k.destroy(kern);
}
