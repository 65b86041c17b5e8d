// Row thresholds, transition offsets and sub-pixel run widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "multiformat/row_threshold.h"

namespace mf = barcode_multiformat;

using Bytes = std::vector<uint8_t>;

TEST(RowThreshold, WorkedCases) {
  struct Case {
    const char* name;
    Bytes grey;
    unsigned method;  // 0 Otsu, 1 adaptive 24, 2 adaptive 64
    Bytes expected;
  } cases[] = {
      {"otsu two levels", {10, 10, 200, 200}, 0, {1, 1, 0, 0}},
      {"otsu all 128", {128, 128, 128}, 0, {1, 1, 1}},
      {"otsu all 129", {129, 129, 129}, 0, {0, 0, 0}},
      {"otsu empty", {}, 0, {}},
      {"adaptive flat", {100, 100, 100}, 1, {0, 0, 0}},
      {"adaptive dark pixel", {200, 200, 200, 0, 200, 200, 200}, 1, {0, 0, 0, 1, 0, 0, 0}},
      {"adaptive empty", {}, 2, {}},
  };
  for (const auto& c : cases) {
    Bytes out = {9, 9};  // refilled, not appended
    mf::threshold_into(c.grey, c.method, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Radius 1 at index 1 of [200, 0, 200]: (0 + 3) × 3 = 9 < 400.
  Bytes out;
  mf::adaptive_threshold_into(Bytes{200, 0, 200}, 1, out);
  EXPECT_EQ(out, (Bytes{0, 1, 0}));
  // Appends to what the caller holds.
  mf::adaptive_threshold_into(Bytes{200, 0, 200}, 1, out);
  EXPECT_EQ(out.size(), 6u);
}

// The window mean of the definition: dark when (g + 3) × count < sum over [i − r, i + r].
Bytes adaptive_by_definition(const Bytes& grey, size_t radius) {
  const size_t n = grey.size();
  Bytes expected(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t lo = i >= radius ? i - radius : 0, hi = std::min(n - 1, i + radius);
    uint64_t sum = 0;
    for (size_t k = lo; k <= hi; ++k) sum += grey[k];
    expected[i] = (uint64_t{grey[i]} + mf::kAdaptiveOffset) * (hi - lo + 1) < sum ? 1 : 0;
  }
  return expected;
}

// Every row length around the window's size, for radii from 0 to past the row.
TEST(RowThreshold, AdaptiveMatchesTheWindowDefinition) {
  std::mt19937 rng(11);
  for (size_t n = 1; n < 60; ++n) {
    Bytes grey(n);
    for (uint8_t& g : grey) g = static_cast<uint8_t>(rng() % 256);
    for (const size_t radius : {size_t{0}, size_t{1}, size_t{3}, n / 2, n - 1, n, n + 5}) {
      Bytes out;
      mf::adaptive_threshold_into(grey, radius, out);
      ASSERT_EQ(out, adaptive_by_definition(grey, radius)) << "length " << n << " radius " << radius;
    }
  }
}

// Rows long enough for the eight-sample steps, of every length around a step, with the
// scanner's radii and the largest windows whose sums fit 16 bits (and one past them):
// random rows, and rows of long white stretches with dark dips, where the window sums
// and the weighted samples come closest to 2^16.
TEST(RowThreshold, AdaptiveLongRowsMatchTheDefinition) {
  std::mt19937 rng(23);
  for (const size_t radius : {mf::kAdaptiveRadiusNear, mf::kAdaptiveRadiusFar, size_t{126}, size_t{127}}) {
    for (size_t n = 2 * radius; n < 2 * radius + 40; ++n) {
      for (const bool white : {false, true}) {
        Bytes grey(n);
        for (uint8_t& g : grey) g = white ? (rng() % 16 == 0 ? static_cast<uint8_t>(rng() % 256) : 255)
                                          : static_cast<uint8_t>(rng() % 256);
        Bytes out = {7};  // appended to
        mf::adaptive_threshold_into(grey, radius, out);
        Bytes expected = {7};
        const Bytes defined = adaptive_by_definition(grey, radius);
        expected.insert(expected.end(), defined.begin(), defined.end());
        ASSERT_EQ(out, expected) << "length " << n << " radius " << radius << (white ? " white" : "");
      }
    }
  }
}

// Otsu's split by its definition: over the levels in order, each occupied level below
// the last one tried, the first strictly greatest between-class value kept (mid grey
// when none is positive); marked are the samples at or below it.
Bytes otsu_by_definition(const Bytes& grey) {
  std::array<uint64_t, 256> h{};
  uint64_t sum_all = 0;
  for (uint8_t g : grey) {
    ++h[g];
    sum_all += g;
  }
  const double n = static_cast<double>(grey.size());
  unsigned t = 128;
  double best = 0.0;
  uint64_t w0 = 0, s0 = 0;
  for (unsigned v = 0; v < 256; ++v) {
    if (h[v] == 0) continue;
    w0 += h[v];
    s0 += v * h[v];
    if (w0 == grey.size()) break;
    const double fw0 = static_cast<double>(w0);
    const double mu0 = static_cast<double>(s0) / fw0;
    const double mu1 = static_cast<double>(sum_all - s0) / (n - fw0);
    const double b = fw0 * (n - fw0) * (mu0 - mu1) * (mu0 - mu1);
    if (b > best) best = b, t = v;
  }
  Bytes out(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) out[i] = grey[i] <= std::min(t, 255u) ? 1 : 0;
  return out;
}

// Rows of few and of many grey levels, spread narrowly and widely, with ties between
// equally good splits (two-level rows of equal halves), against the definition.
TEST(RowThreshold, OtsuMatchesTheDefinition) {
  std::mt19937 rng(29);
  for (const unsigned levels : {1u, 2u, 3u, 17u, 256u}) {
    for (const unsigned spread : {1u, 5u, 60u}) {
      for (const size_t n : {size_t{1}, size_t{2}, size_t{9}, size_t{400}}) {
        Bytes grey(n);
        const auto base = static_cast<unsigned>(rng() % 64);
        for (uint8_t& g : grey) g = static_cast<uint8_t>(std::min(255u, base + static_cast<unsigned>(rng() % levels) * spread));
        Bytes out;
        mf::threshold_into(grey, 0, out);
        ASSERT_EQ(out, otsu_by_definition(grey)) << levels << " levels, spread " << spread << ", length " << n;
      }
    }
  }
}

// Rows past the length whose partial counts fit 16 bits count every sample too.
TEST(RowThreshold, LongRowHistograms) {
  for (const size_t n : {size_t{262128}, size_t{262129}, size_t{300001}}) {
    Bytes grey(n, 7);
    grey[n / 2] = 200;
    const mf::GreyHistogram counts = mf::grey_histogram(grey);
    EXPECT_EQ(counts[7], n - 1) << n;
    EXPECT_EQ(counts[200], 1u) << n;
    Bytes out;
    mf::threshold_into(grey, 0, out);
    EXPECT_EQ(out[0], 1) << n;
    EXPECT_EQ(out[n / 2], 0) << n;
  }
}

TEST(RowThreshold, NestedSplitsTheDarkClass) {
  // The dark class {10, 10, 90, 90} splits at 10; bytes above the cap are light.
  Bytes out;
  mf::nested_threshold_into(Bytes{10, 90, 200, 10, 90, 250}, 100, out);
  EXPECT_EQ(out, (Bytes{1, 0, 0, 1, 0, 0}));
  // Nothing at or below the cap: t stays 128.
  mf::nested_threshold_into(Bytes{200, 100, 250}, 50, out);
  EXPECT_EQ(out, (Bytes{0, 1, 0}));
}

// The Otsu pass that hands back its histogram marks the row as threshold_into does, and
// the nested pass from that histogram as the one that counts the row itself, for every cap.
TEST(RowThreshold, NestedFromTheOtsuHistogram) {
  std::mt19937 rng(31);
  for (const unsigned spread : {3u, 40u, 256u}) {
    Bytes grey(300);
    for (uint8_t& g : grey) g = static_cast<uint8_t>(rng() % spread);
    Bytes otsu, plain;
    mf::GreyHistogram counts;
    counts.fill(7);  // refilled
    mf::otsu_threshold_into(grey, otsu, counts);
    mf::threshold_into(grey, 0, plain);
    ASSERT_EQ(otsu, plain) << "spread " << spread;
    mf::GreyHistogram expected{};
    for (uint8_t g : grey) ++expected[g];
    ASSERT_EQ(counts, expected) << "spread " << spread;
    for (unsigned cap = 0; cap < 256; ++cap) {
      Bytes direct, from_counts;
      mf::nested_threshold_into(grey, static_cast<uint8_t>(cap), direct);
      mf::nested_threshold_into(grey, counts, static_cast<uint8_t>(cap), from_counts);
      ASSERT_EQ(from_counts, direct) << "spread " << spread << " cap " << cap;
    }
  }
}

TEST(TransitionOffsets, Cases) {
  struct Case {
    Bytes binary;
    std::vector<uint64_t> expected;
  } cases[] = {
      {{1, 1, 0, 0, 0, 1}, {0, 2, 5, 6}},
      {{}, {0}},
      {{0}, {0, 1}},
      {{1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> out = {7};
    mf::transition_offsets_into(c.binary, out);
    EXPECT_EQ(out, c.expected);
  }
}

// Rows long enough for the sixty-four-sample masks, of every length around a mask, rows
// past the 255 sixteen-sample steps whose counts one byte lane holds, and rows of long
// runs and of alternate samples, against the plain definition.
TEST(TransitionOffsets, LongRowsMatchTheDefinition) {
  std::mt19937 rng(5);
  std::vector<uint64_t> out(3, 9);  // reused: a longer earlier list must not leak through
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 300; ++n) lengths.push_back(n);
  for (const size_t n : {4079u, 4080u, 4081u, 4097u, 8161u, 20000u}) lengths.push_back(n);
  for (const size_t n : lengths) {
    for (const unsigned run : {1u, 2u, 7u, 40u}) {
      Bytes binary(n);
      uint8_t v = rng() & 1;
      for (size_t i = 0; i < n; ++i) {
        if (rng() % run == 0) v ^= 1;
        binary[i] = v;
      }
      std::vector<uint64_t> expected = {0};
      for (size_t i = 1; i < n; ++i) {
        if (binary[i] != binary[i - 1]) expected.push_back(i);
      }
      if (n > 0) expected.push_back(n);
      mf::transition_offsets_into(binary, out);
      ASSERT_EQ(out, expected) << "length " << n << " run " << run;
    }
  }
}

TEST(RefineRunOffsets, SubPixelEdges) {
  struct Case {
    const char* name;
    std::vector<uint64_t> offsets;
    Bytes grey;
    bool reversed;
    std::vector<float> expected;
  } cases[] = {
      {"step 200 to 20 at 4", {0, 4, 10}, {200, 200, 200, 200, 20, 20, 20, 20, 20, 20}, false, {4, 6}},
      {"step of one level stays", {0, 4, 10}, {200, 200, 200, 200, 199, 199, 199, 199, 199, 199}, false, {4, 6}},
      // Edge at a quarter: window {200, 200, 155, 20}: mid 110, f = (110 − 200)/(155 − 200) → clamp 1 → 4.5.
      {"mixed pixel", {0, 4, 10}, {200, 200, 200, 200, 155, 20, 20, 20, 20, 20}, false, {4.5f, 5.5f}},
      // Mirrored: the same step read from the end lies at 6 in reversed coordinates.
      {"reversed", {0, 6, 10}, {200, 200, 200, 200, 20, 20, 20, 20, 20, 20}, true, {6, 4}},
      {"one run", {0, 10}, Bytes(10, 50), false, {10}},
  };
  for (const auto& c : cases) {
    std::vector<float> widths = {1, 2, 3};
    mf::refine_run_offsets_into(c.offsets, c.grey, c.reversed, widths);
    EXPECT_EQ(widths, c.expected) << c.name;
  }
  auto [widths, offsets] = mf::refine_run_offsets({0, 4, 10}, cases[0].grey, false);
  EXPECT_EQ(widths, (std::vector<float>{4, 6}));
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 4, 10}));
}

// Rows of every length around a four-edge step, with edges at both ends of the row, on
// random rows (steps of every size, both signs, and of at most one level) and on bar rows
// of blurred edges, in both directions, against refined_edge edge by edge.
TEST(RefineRunOffsets, LongRowsMatchTheEdgeDefinition) {
  std::mt19937 rng(17);
  std::vector<float> widths(5, 9.0f);  // reused: a longer earlier list must not leak through
  for (size_t n = 2; n < 120; ++n) {
    for (const bool bars : {false, true}) {
      Bytes grey(n);
      for (size_t i = 0; i < n; ++i) {
        grey[i] = bars ? static_cast<uint8_t>((i / 3) % 2 ? 20 + rng() % 3 : 200 - rng() % 50)
                       : static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 + 100 : rng() % 256);
      }
      for (const bool reversed : {false, true}) {
        std::vector<uint64_t> offsets = {0};
        for (uint64_t e = 1; e < n; ++e) {
          if (rng() % 3 != 0 || e == 1 || e == n - 1) offsets.push_back(e);
        }
        offsets.push_back(n);
        std::vector<float> expected;
        float prev = 0.0f;
        for (size_t k = 1; k + 1 < offsets.size(); ++k) {
          const float p = mf::refined_edge(offsets[k], grey, reversed);
          expected.push_back(p - prev);
          prev = p;
        }
        expected.push_back(static_cast<float>(n) - prev);
        mf::refine_run_offsets_into(offsets, grey, reversed, widths);
        ASSERT_EQ(widths, expected) << "length " << n << (bars ? " bars" : "") << (reversed ? " reversed" : "");
      }
    }
  }
}
