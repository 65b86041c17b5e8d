// The percentile selection of the samplers against a full sort under the total order, on
// random grey lines (whole and fractional values, both zeros, values past the grey range,
// not-a-number), bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/numeric.h"
#include "native-core/sampling.h"

namespace {

using barcode_research_core::sampling::contrast_bounds;

std::pair<float, float> by_sorting(std::vector<float> v) {
  std::sort(v.begin(), v.end(), [](float a, float b) { return dravik::numeric::total_less(a, b); });
  return {v[v.size() * 5 / 100], v[v.size() * 95 / 100]};
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ContrastBounds, MatchesAFullSortBitForBit) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const size_t lengths[] = {64, 65, 100, 371, 512, 1300, 4096};
  for (size_t n : lengths) {
    for (int kind = 0; kind < 6; ++kind) {
      for (int trial = 0; trial < 8; ++trial) {
        std::vector<float> v(n);
        // A two-level line (bars and spaces) with a few grey levels each, and noise.
        const float dark = 20.0f + 60.0f * unit(rng), light = 150.0f + 100.0f * unit(rng);
        for (size_t i = 0; i < n; ++i) {
          const float base = unit(rng) < 0.5f ? dark : light;
          const float x = base + (unit(rng) - 0.5f) * 6.0f;
          switch (kind) {
            case 0: v[i] = std::round(x); break;                          // whole greys
            case 1: v[i] = std::clamp(x, 0.0f, 255.0f); break;           // bilinear greys
            case 2: v[i] = float(int(unit(rng) * 3.0f)) * 127.5f; break;  // three levels, long ties
            case 3: v[i] = unit(rng) < 0.5f ? 0.0f : -0.0f; break;        // both zeros
            case 4: v[i] = x * 4.0f; break;                               // past 256
            case 5: v[i] = std::round(x); break;
          }
        }
        if (kind == 5) v[size_t(trial) * 7 % n] = std::numeric_limits<float>::quiet_NaN();
        if (trial == 0 && kind < 2) v[0] = -0.0f;
        const auto want = by_sorting(v);
        const auto got = contrast_bounds(v);
        EXPECT_TRUE(same_bits(got.first, want.first) && same_bits(got.second, want.second))
            << "n " << n << " kind " << kind << " trial " << trial << ": " << got.first << " " << got.second
            << " want " << want.first << " " << want.second;
      }
    }
  }
}

}  // namespace
