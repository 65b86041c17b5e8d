// The projective map solver, the grid sampler and the alignment search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "multiformat/qr_detect/alignment.h"
#include "multiformat/qr_detect/homography.h"

namespace bm = barcode_multiformat;
using bm::Point;
using bm::qr_detect::Homography;

namespace {
constexpr std::array<Point, 4> kUnit = {Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};

// A light image with a 5 × 5 alignment pattern of `m`-pixel modules centred at (cx, cy).
std::vector<uint8_t> alignment_image(uint64_t w, uint64_t h, int cx, int cy, int m) {
  std::vector<uint8_t> image(w * h, 0);
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const uint8_t dark = std::max(std::abs(i), std::abs(j)) != 1 ? 1 : 0;
      for (int dy = 0; dy < m; ++dy)
        for (int dx = 0; dx < m; ++dx) {
          const int x = cx + i * m - m / 2 + dx, y = cy + j * m - m / 2 + dy;
          if (x >= 0 && y >= 0 && x < int(w) && y < int(h)) image[size_t(y) * w + size_t(x)] = dark;
        }
    }
  return image;
}

// The alignment search computed the plain way, one sample at a time: every grid offset
// within 8 modules, its 25 samples (an outside one mismatches), the candidates with at
// most 3 mismatches stably sorted by score, the first four more than a module apart.
std::vector<Point> plain_alignment(const std::vector<uint8_t>& image, uint64_t width, uint64_t height, Point centre,
                                   Point step_x, Point step_y) {
  std::vector<Point> kept;
  const float m = (std::hypot(step_x.x, step_x.y) + std::hypot(step_y.x, step_y.y)) / 2.0f;
  if (!std::isfinite(m) || m >= static_cast<float>(std::max(width, height))) return kept;
  const int64_t radius = dravik::numeric::saturate_cast<int64_t>(std::ceil(8.0f * m));
  const int64_t step = std::max<int64_t>(1, dravik::numeric::saturate_cast<int64_t>(std::round(0.4f * m)));
  struct Found {
    float score, x, y;
  };
  std::vector<Found> found;
  for (int64_t dy = -radius; dy <= radius; dy += step) {
    for (int64_t dx = -radius; dx <= radius; dx += step) {
      const float x = centre.x + static_cast<float>(dx), y = centre.y + static_cast<float>(dy);
      unsigned mismatches = 0;
      for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
          const float fi = static_cast<float>(i), fj = static_cast<float>(j);
          const int64_t px = bm::qr_detect::floor_to_pixel(x + fi * step_x.x + fj * step_y.x);
          const int64_t py = bm::qr_detect::floor_to_pixel(y + fi * step_x.y + fj * step_y.y);
          const uint8_t expected = std::max(std::abs(i), std::abs(j)) != 1 ? 1 : 0;
          const bool outside = px < 0 || py < 0 || uint64_t(px) >= width || uint64_t(py) >= height;
          if (outside || image[uint64_t(py) * width + uint64_t(px)] != expected) ++mismatches;
        }
      }
      if (mismatches > 3) continue;
      const float d2 = static_cast<float>(dx * dx + dy * dy);
      found.push_back({3.0f * static_cast<float>(mismatches) + 0.04f * d2 / (m * m), x, y});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return dravik::numeric::total_less(a.score, b.score);
  });
  for (const Found& c : found) {
    if (!std::all_of(kept.begin(), kept.end(), [&](Point k) { return std::hypot(c.x - k.x, c.y - k.y) > m; })) continue;
    kept.push_back({c.x, c.y});
    if (kept.size() == 4) break;
  }
  return kept;
}
}  // namespace

TEST(Homography, UnitSquareIsIdentity) {
  const auto h = bm::qr_detect::homography(kUnit, kUnit);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->h, (std::array<float, 8>{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(Homography, DegenerateSourcesHaveNoMap) {
  EXPECT_FALSE(bm::qr_detect::homography({Point{0, 0}, Point{1, 0}, Point{2, 0}, Point{0, 1}}, kUnit));
  EXPECT_FALSE(bm::qr_detect::homography({Point{0, 0}, Point{0, 0}, Point{1, 1}, Point{0, 1}}, kUnit));
}

TEST(Homography, MapsTheCornersOfAPerspectiveQuad) {
  const std::array<Point, 4> from = {Point{0, 0}, Point{21, 0}, Point{21, 21}, Point{0, 21}};
  const std::array<Point, 4> to = {Point{100, 80}, Point{220, 95}, Point{210, 230}, Point{90, 200}};
  const auto h = bm::qr_detect::homography(from, to);
  ASSERT_TRUE(h);
  for (size_t k = 0; k < 4; ++k) {
    const Point p = h->map(from[k].x, from[k].y);
    EXPECT_NEAR(p.x, to[k].x, 1e-3);
    EXPECT_NEAR(p.y, to[k].y, 1e-3);
  }
}

TEST(Sample, ReadsModuleCentresAndRefusesOutside) {
  // 4 × 4 image, a 2 × 2 grid of 2-px modules: checkerboard.
  std::vector<uint8_t> image = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1};
  Homography scale2;
  scale2.h = {2, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(bm::qr_detect::sample(image, 4, 4, 2, 0.0f, scale2), (std::vector<uint8_t>{1, 0, 0, 1}));

  const auto empty = bm::qr_detect::sample(image, 4, 4, 0, 0.0f, scale2);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Module (0, 1) centre at u = 1.5 maps to X = 4 = width; X = −0.2 floors to −1.
  Homography edge;
  edge.h = {1, 0, 2.5f, 0, 1, 0, 0, 0};
  EXPECT_FALSE(bm::qr_detect::sample(image, 4, 4, 2, 0.0f, edge));
  edge.h = {1, 0, -0.7f, 0, 1, 0, 0, 0};
  EXPECT_FALSE(bm::qr_detect::sample(image, 4, 4, 1, 0.0f, edge));

  // Non-finite maps never read: a NaN point reads pixel (0, 0), an infinite one refuses.
  Homography nan;
  nan.h = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bm::qr_detect::sample(image, 4, 4, 1, 0.0f, nan), (std::vector<uint8_t>{1}));
  Homography inf;
  inf.h = {std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0, 0, 0};
  EXPECT_FALSE(bm::qr_detect::sample(image, 4, 4, 1, 0.0f, inf));
}

TEST(Sampler, SameModulesAsThePointByPointSampler) {
  // Random maps (rotated, scaled, projective, partly outside, some with NaN or infinite
  // entries) over a random image, n = 1 … 33 at the three offsets: each module the pixel
  // under its own mapped centre, nothing once one centre falls outside.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr uint64_t w = 97, h = 83;
  std::vector<uint8_t> image(w * h);
  for (uint8_t& b : image) b = uint8_t(rng() % 2);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f};
  std::vector<uint8_t> fast;
  uint64_t sampled = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const uint64_t n = 1 + rng() % 33;
    const float scale = (30.0f + 45.0f * unit(rng)) / float(n), a = 6.2831853f * unit(rng);
    const float c = scale * std::cos(a), s = scale * std::sin(a), half = float(n) / 2.0f;
    Homography map;  // the grid's centre near the image's
    map.h = {c, -s, 48.0f - (c - s) * half + 10.0f * (unit(rng) - 0.5f), s, c, 41.0f - (s + c) * half,
             2e-3f * (unit(rng) - 0.5f), 2e-3f * (unit(rng) - 0.5f)};
    if (trial % 9 == 0) map.h[rng() % 8] = specials[rng() % 3];
    const float offset = std::array<float, 3>{0.0f, -0.2f, 0.2f}[rng() % 3];
    std::vector<uint8_t> expected;
    bool inside = true;
    for (uint64_t r = 0; r < n && inside; ++r)
      for (uint64_t c = 0; c < n && inside; ++c) {
        const Point p = map.map(float(c) + 0.5f + offset, float(r) + 0.5f + offset);
        const int64_t px = bm::qr_detect::floor_to_pixel(p.x), py = bm::qr_detect::floor_to_pixel(p.y);
        inside = px >= 0 && py >= 0 && uint64_t(px) < w && uint64_t(py) < h;
        if (inside) expected.push_back(image[uint64_t(py) * w + uint64_t(px)]);
      }
    if (!inside) expected.clear();
    ASSERT_EQ(bm::qr_detect::sample_into(image, w, h, n, offset, map, fast), inside) << trial;
    ASSERT_EQ(fast, expected) << trial;
    sampled += inside ? 1 : 0;
  }
  EXPECT_GT(sampled, 100u);
}

TEST(Alignment, PerfectPatternAtTheCentreComesFirst) {
  // m = 5: R = 40, s = 2, R a multiple of s.
  const auto image = alignment_image(120, 120, 60, 60, 5);
  const auto found = bm::qr_detect::alignment(image, 120, 120, Point{60, 60}, Point{5, 0}, Point{0, 5});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].x, 60.0f);
  EXPECT_EQ(found[0].y, 60.0f);
  EXPECT_LE(found.size(), 4u);
  for (size_t i = 0; i < found.size(); ++i)
    for (size_t j = i + 1; j < found.size(); ++j)
      EXPECT_GT(std::hypot(found[i].x - found[j].x, found[i].y - found[j].y), 5.0f);
}

TEST(Alignment, OffCentreGridFindsTheNearestVisitedOffset) {
  // m = 4: R = 32, s = 2; the pattern lies 1 px off the predicted centre, which the
  // grid of offsets never visits.
  const auto image = alignment_image(120, 120, 61, 60, 4);
  const auto found = bm::qr_detect::alignment(image, 120, 120, Point{60.5f, 60}, Point{4, 0}, Point{0, 4});
  ASSERT_FALSE(found.empty());
  EXPECT_NEAR(found[0].x, 61.0f, 1.01f);
  EXPECT_NEAR(found[0].y, 60.0f, 1.01f);
}

TEST(Alignment, NothingForHugeOrNonFiniteModules) {
  const auto image = alignment_image(60, 60, 30, 30, 3);
  for (float m : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f, 60.0f})
    EXPECT_TRUE(bm::qr_detect::alignment(image, 60, 60, Point{30, 30}, Point{m, 0}, Point{0, m}).empty()) << m;
  // Light everywhere: nothing matches.
  const std::vector<uint8_t> blank(60 * 60, 0);
  EXPECT_TRUE(bm::qr_detect::alignment(blank, 60, 60, Point{30, 30}, Point{3, 0}, Point{0, 3}).empty());
}

TEST(Alignment, PatternAtTheImageEdge) {
  // The pattern's outer ring lies on column 0; the centre is still found exactly.
  const auto image = alignment_image(40, 40, 2, 20, 1);
  const auto found = bm::qr_detect::alignment(image, 40, 40, Point{2.5f, 20.5f}, Point{1, 0}, Point{0, 1});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].x, 2.5f);
}

TEST(Alignment, SameCentresAsTheSampleAtATimeSearch) {
  // Frames strewn with alignment patterns of random module sizes (0.6 … 9 px: grid steps
  // 1 … 4), random damage, searched at random centres (some near or beyond the edges)
  // with rotated and sheared module steps; one scratch serves every search.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  bm::qr_detect::AlignmentScratch scratch;
  std::vector<Point> fast;
  uint64_t nonempty = 0;
  for (int frame = 0; frame < 24; ++frame) {
    const uint64_t w = 60 + rng() % 140, h = 50 + rng() % 140;
    std::vector<uint8_t> image(w * h, frame % 3 == 0 ? 1 : 0);
    std::vector<std::array<int, 3>> planted;  // x, y, module
    for (int p = 0; p < 12; ++p) {
      planted.push_back({int(rng() % w), int(rng() % h), 1 + int(rng() % 6)});
      const auto pattern = alignment_image(w, h, planted.back()[0], planted.back()[1], planted.back()[2]);
      for (size_t i = 0; i < image.size(); ++i) image[i] |= pattern[i];
    }
    for (size_t i = 0; i < image.size(); ++i) if (rng() % 25 == 0) image[i] ^= 1;
    for (int search = 0; search < 40; ++search) {
      // Every other search aims near a planted pattern, at about its module size.
      const auto& near = planted[rng() % planted.size()];
      const bool aimed = search % 2 == 0;
      const float m = aimed ? float(near[2]) * (0.9f + 0.2f * unit(rng)) : 0.6f + 8.4f * unit(rng) * unit(rng);
      const float a = aimed ? 0.1f * (unit(rng) - 0.5f) : 6.2831853f * unit(rng);
      const float shear = 0.3f * (unit(rng) - 0.5f);
      const Point sx{m * std::cos(a), m * std::sin(a)};
      const Point sy{-m * std::sin(a + shear), m * std::cos(a + shear)};
      const Point c = aimed ? Point{float(near[0]) + 6.0f * (unit(rng) - 0.5f), float(near[1]) + 6.0f * (unit(rng) - 0.5f)}
                            : Point{-10.0f + (float(w) + 20.0f) * unit(rng), -10.0f + (float(h) + 20.0f) * unit(rng)};
      const auto expected = plain_alignment(image, w, h, c, sx, sy);
      bm::qr_detect::alignment_into(image, w, h, c, sx, sy, scratch, fast);
      ASSERT_EQ(fast.size(), expected.size()) << frame << " " << search;
      for (size_t k = 0; k < fast.size(); ++k) {
        EXPECT_EQ(fast[k].x, expected[k].x);
        EXPECT_EQ(fast[k].y, expected[k].y);
      }
      nonempty += expected.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(nonempty, 200u);  // the comparison covers searches that find centres
}
