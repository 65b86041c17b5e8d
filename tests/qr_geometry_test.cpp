// The projective map solver, the grid sampler and the alignment search.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
