// Blob outlines, convex hulls and the two quadrilateral fits.
#include <gtest/gtest.h>

#include <vector>

#include "multiformat/component_geometry.h"
#include "multiformat/dm_detect.h"

namespace bm = barcode_multiformat;
using bm::Point;
using bm::component_geometry::AreaLimits;
using bm::component_geometry::Window;

namespace {

std::vector<Point> pts(std::initializer_list<std::pair<float, float>> list) {
  std::vector<Point> out;
  for (auto [x, y] : list) out.push_back({x, y});
  return out;
}

void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << "point " << i;
    EXPECT_EQ(got[i].y, want[i].y) << "point " << i;
  }
}

std::vector<Point> quad_points(const bm::Quad& q) { return {q[0], q[1], q[2], q[3]}; }

// A light 12 × 12 image with the given dark pixels.
std::vector<uint8_t> image_with(std::initializer_list<std::pair<int, int>> dark, uint64_t w = 12, uint64_t h = 12) {
  std::vector<uint8_t> image(w * h, 0);
  for (auto [x, y] : dark) image[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
  return image;
}

}  // namespace

TEST(ComponentGeometry, SinglePixelOutlineAndFits) {
  const std::vector<uint8_t> image = image_with({{5, 5}});
  const Window window{0, 0, 11, 11};
  const auto hull = bm::component_geometry::outline(image, 12, 5, 5, window, {1.0f, 100.0f});
  ASSERT_TRUE(hull);
  expect_points(*hull, pts({{5, 5}, {6, 5}, {6, 6}, {5, 6}}));

  bool limited = false;
  const auto quads = bm::component_geometry::quads(image, 12, 5, 5, window, {1.0f, 100.0f}, limited);
  ASSERT_TRUE(quads);
  ASSERT_EQ(quads->size(), 2u);
  expect_points(quad_points((*quads)[0]), pts({{5, 5}, {6, 5}, {6, 6}, {5, 6}}));
  expect_points(quad_points((*quads)[1]), pts({{6, 5}, {6, 6}, {5, 6}, {5, 5}}));
  EXPECT_FALSE(limited);
}

TEST(ComponentGeometry, OutlineRefusals) {
  // A 2 × 2 blob of 4 pixels at (4..5, 4..5).
  const std::vector<uint8_t> blob = image_with({{4, 4}, {5, 4}, {4, 5}, {5, 5}});
  const Window window{0, 0, 11, 11};
  EXPECT_TRUE(bm::component_geometry::outline(blob, 12, 4, 4, window, {4.0f, 4.0f}));   // both limits exact
  EXPECT_FALSE(bm::component_geometry::outline(blob, 12, 4, 4, window, {1.0f, 3.0f}));  // one pixel too many
  EXPECT_FALSE(bm::component_geometry::outline(blob, 12, 4, 4, window, {5.0f, 9.0f}));  // too small

  // Touching the window's first or last row or column, however small.
  const std::vector<uint8_t> edge = image_with({{1, 5}, {2, 5}});
  EXPECT_FALSE(bm::component_geometry::outline(edge, 12, 2, 5, Window{1, 0, 11, 11}, {1.0f, 100.0f}));
  EXPECT_TRUE(bm::component_geometry::outline(edge, 12, 2, 5, Window{0, 0, 11, 11}, {1.0f, 100.0f}));
  const std::vector<uint8_t> bottom = image_with({{5, 9}, {5, 10}});
  EXPECT_FALSE(bm::component_geometry::outline(bottom, 12, 5, 9, Window{0, 0, 11, 11}, {1.0f, 100.0f}));

  // A seed on or next to the window border; the light background touches the border.
  EXPECT_FALSE(bm::component_geometry::outline(blob, 12, 0, 5, window, {1.0f, 100.0f}));
  EXPECT_FALSE(bm::component_geometry::outline(blob, 12, 10, 5, window, {1.0f, 100.0f}));
  EXPECT_FALSE(bm::component_geometry::outline(blob, 12, 2, 2, window, {1.0f, 1000.0f}));
}

TEST(ComponentGeometry, RingOutlineIsItsOuterHull) {
  // A light ring component around a dark core: the fill of the dark outer ring reaches
  // every row of the ring and its hull is the ring's outer square.
  std::vector<uint8_t> image(12 * 12, 0);
  for (int y = 2; y <= 8; ++y)
    for (int x = 2; x <= 8; ++x) image[static_cast<size_t>(y) * 12 + x] = (x == 2 || x == 8 || y == 2 || y == 8) ? 1 : 0;
  const auto hull = bm::component_geometry::outline(image, 12, 2, 5, Window{0, 0, 12, 12}, {1.0f, 100.0f});
  ASSERT_TRUE(hull);
  expect_points(*hull, pts({{2, 2}, {9, 2}, {9, 9}, {2, 9}}));
}

TEST(Hull, OrderDuplicatesAndCollinear) {
  // Three points come back sorted whatever their turn; a repeat is removed first.
  expect_points(bm::dm_detect::hull(pts({{2, 0}, {0, 1}, {1, 5}})), pts({{0, 1}, {1, 5}, {2, 0}}));
  expect_points(bm::dm_detect::hull(pts({{2, 0}, {0, 1}, {2, 0}, {1, 5}})), pts({{0, 1}, {1, 5}, {2, 0}}));
  // Square with side midpoints: top-left, top-right, bottom-right, bottom-left.
  expect_points(bm::dm_detect::hull(pts({{2, 2}, {0, 0}, {1, 0}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {0, 1}})),
                pts({{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
}

TEST(Quad, DropsTheFlattestVertices) {
  const auto q = bm::dm_detect::quad(pts({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {0, 2}}));
  ASSERT_TRUE(q);
  expect_points(quad_points(*q), pts({{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_FALSE(bm::dm_detect::quad(pts({{0, 0}, {1, 0}, {1, 1}})));
}

TEST(EnclosingQuad, RectangleMarginAndFlag) {
  const std::vector<Point> rect = pts({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  bool limited = false;
  auto q = bm::dm_detect::enclosing_quad(rect, limited, 0.0f);
  ASSERT_TRUE(q);
  expect_points(quad_points(*q), pts({{4, 0}, {4, 2}, {0, 2}, {0, 0}}));
  q = bm::dm_detect::enclosing_quad(rect, limited, 1.0f);
  ASSERT_TRUE(q);
  expect_points(quad_points(*q), pts({{5, -1}, {5, 3}, {-1, 3}, {-1, -1}}));
  EXPECT_FALSE(limited);
  EXPECT_FALSE(bm::dm_detect::enclosing_quad(pts({{0, 0}, {1, 0}, {1, 1}}), limited, 0.0f));

  // A 13-gon (a rounded square) sets the flag, with or without a result; 12 does not.
  auto polygon = [](int n) {
    std::vector<Point> p;
    for (int k = 0; k < n; ++k) {
      const double a = -3.14159265358979 + 2 * 3.14159265358979 * k / n;
      p.push_back({static_cast<float>(100 + 50 * std::cos(a)), static_cast<float>(100 + 50 * std::sin(a))});
    }
    return bm::dm_detect::hull(p);
  };
  limited = false;
  ASSERT_EQ(polygon(12).size(), 12u);
  bm::dm_detect::enclosing_quad(polygon(12), limited, 0.0f);
  EXPECT_FALSE(limited);
  ASSERT_EQ(polygon(13).size(), 13u);
  bm::dm_detect::enclosing_quad(polygon(13), limited, 0.0f);
  EXPECT_TRUE(limited);
}

TEST(EnclosingQuad, ClipsCornersOfAnOctagon) {
  // A square with clipped corners: the four long sides bound it.
  const std::vector<Point> octagon = pts({{1, 0}, {9, 0}, {10, 1}, {10, 9}, {9, 10}, {1, 10}, {0, 9}, {0, 1}});
  bool limited = false;
  const auto q = bm::dm_detect::enclosing_quad(bm::dm_detect::hull(octagon), limited, 0.0f);
  ASSERT_TRUE(q);
  const auto got = quad_points(*q);
  std::vector<std::pair<float, float>> corners;
  for (Point p : got) corners.emplace_back(p.x, p.y);
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<std::pair<float, float>>{{0, 0}, {0, 10}, {10, 0}, {10, 10}}));
}
