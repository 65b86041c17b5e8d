#include "native-core/contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using barcode_research_core::contrast::Normalizer;
using barcode_research_core::profile::Error;

std::vector<float> normalized(Normalizer& n, const std::vector<float>& samples) {
  const auto r = n.normalize(samples);
  if (!r) {
    ADD_FAILURE() << "error " << static_cast<int>(r.error());
    return {};
  }
  const auto out = r.value();
  return {out.begin(), out.end()};
}

// The window's extremes by brute force, for comparison with the sliding queues.
std::vector<float> reference(const std::vector<float>& v) {
  std::vector<float> out(512);
  for (int j = 0; j < 512; ++j) {
    const int lo = std::max(0, j - 16), hi = std::min(511, j + 16);
    const float mn = *std::min_element(v.begin() + lo, v.begin() + hi + 1);
    const float mx = *std::max_element(v.begin() + lo, v.begin() + hi + 1);
    const float range = mx - mn;
    out[j] = range >= 0.25f ? std::min(1.0f, std::max(0.0f, (v[j] - mn) / range)) : v[j];
  }
  return out;
}

TEST(Normalizer, AlternatingBarsBecomeZeroAndOne) {
  std::vector<float> v(512);
  for (size_t i = 0; i < 512; ++i) v[i] = (i / 8) % 2 == 0 ? 0.2f : 0.8f;
  Normalizer n;
  const auto out = normalized(n, v);
  ASSERT_EQ(out.size(), 512u);
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(out[i], (i / 8) % 2 == 0 ? 0.0f : 1.0f) << i;
}

TEST(Normalizer, FlatProfileIsUnchangedAndExactRangeIsStretched) {
  Normalizer n;
  // Spans less than 0.25 everywhere: returned unchanged.
  std::vector<float> flat(512);
  for (size_t i = 0; i < 512; ++i) flat[i] = 0.4f + 0.12f * std::sin(static_cast<float>(i) * 0.05f);
  EXPECT_EQ(normalized(n, flat), flat);
  // A range of exactly 0.25 (0.25 and 0.5 are exact in f32) is stretched.
  std::vector<float> exact(512);
  for (size_t i = 0; i < 512; ++i) exact[i] = (i / 8) % 2 == 0 ? 0.25f : 0.5f;
  const auto out = normalized(n, exact);
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(out[i], (i / 8) % 2 == 0 ? 0.0f : 1.0f) << i;
}

TEST(Normalizer, WindowShrinksAtTheEnds) {
  // One dark sample at 16 and one at 495: j = 0 sees sample 16 but not 17.., j = 511 sees
  // 495. Sample 17 sees neither end's neighbour beyond the window.
  std::vector<float> v(512, 0.5f);
  v[0] = 0.6f;
  v[16] = 1.0f;
  v[511] = 0.6f;
  v[495] = 1.0f;
  Normalizer n;
  const auto out = normalized(n, v);
  EXPECT_FLOAT_EQ(out[0], 0.2f);    // (0.6 − 0.5) / 0.5
  EXPECT_FLOAT_EQ(out[511], 0.2f);
  EXPECT_EQ(out[33], 0.5f);         // window 17..49: flat, unchanged
  EXPECT_EQ(out[32], 0.0f);         // window 16..48 still holds the dark sample
}

TEST(Normalizer, SlidingExtremesMatchBruteForce) {
  // A pseudo-random profile with slowly varying contrast; exercises every queue path.
  std::vector<float> v(512);
  uint32_t state = 12345;
  for (size_t i = 0; i < 512; ++i) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(state >> 8) / 16777216.0f;
    v[i] = std::min(1.0f, noise * (0.2f + 0.8f * static_cast<float>(i) / 511.0f));
  }
  Normalizer n;
  EXPECT_EQ(normalized(n, v), reference(v));
  // The normaliser is reusable: a second call on other data gives that data's result.
  std::reverse(v.begin(), v.end());
  EXPECT_EQ(normalized(n, v), reference(v));
}

TEST(Normalizer, RejectsWrongLengthAndValuesOutsideTheUnitRange) {
  Normalizer n;
  for (const size_t count : {0u, 511u, 513u}) {
    const auto r = n.normalize(std::vector<float>(count, 0.5f));
    ASSERT_FALSE(r.ok()) << count;
    EXPECT_EQ(r.error(), Error::Length) << count;
  }
  // A prior result stays in place when a later call fails.
  std::vector<float> good(512, 0.3f);
  normalized(n, good);
  for (const float bad : {1.0000001f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    std::vector<float> v(512, 0.9f);
    v[300] = bad;
    const auto r = n.normalize(v);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), Error::Value) << bad;
    EXPECT_EQ(n.output[0], 0.3f);
  }
  // −0.0 and 1.0 are accepted.
  std::vector<float> edges(512, 1.0f);
  edges[7] = -0.0f;
  EXPECT_TRUE(n.normalize(edges).ok());
}

}  // namespace
