/*
 * Checks hull, overlap and line_line on small hand-made shapes whose answers can be worked out on
 * paper. The overlap tests run from a table of ratios, through point lists that must be refused,
 * to an area too small to divide by. The hull test fixes the order and the reduction of points
 * that a convex outline must have, and the line_line test fixes how distance and shared length
 * decide a score. Fallible results are tested with ok() before their value or error is read.
 */
#include "native-core/association.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using barcode_research_core::association::hull;
using barcode_research_core::association::line_line;
using barcode_research_core::association::overlap;
using barcode_research_core::Point;
using barcode_research_core::sampling::Error;

// Corners run from the smallest point, counter-clockwise with y pointing up, which is the order
// the hull test expects too.
std::vector<Point> square(double x, double y, double side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

struct OverlapCase {
  std::string name;
  std::vector<Point> a;
  std::vector<Point> b;
  // The shared part divided by the smaller shape's size: area for two polygons, length once a
  // segment takes part. An inner quad therefore scores 1.0 whichever argument it is.
  double expected;
};

TEST(Overlap, RatioTable) {
  // Worked rows: the segment from x = 0 to 3 has 2 of its 3 units inside the square, giving 2/3.
  // The collinear segments are 10 and 20 long and share 5, so 5/10 = 0.5. Crossed corner order and
  // repeated points must give the same 0.5 as the plain half shift.
  const std::vector<OverlapCase> cases = {
      {"identical quads", square(0, 0, 1), square(0, 0, 1), 1.0},
      {"inner quad, larger first", square(0, 0, 10), square(2, 3, 4), 1.0},
      {"inner quad, smaller first", square(2, 3, 4), square(0, 0, 10), 1.0},
      {"shared edge", square(0, 0, 1), square(1, 0, 1), 0.0},
      {"half shift", square(0, 0, 1), square(0.5, 0, 1), 0.5},
      {"disjoint", square(0, 0, 1), square(5, 5, 1), 0.0},
      {"bow-tie order", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, square(0.5, 0, 1), 0.5},
      {"rotated diamond in square", {{1, 0}, {2, 1}, {1, 2}, {0, 1}}, square(0, 0, 2), 1.0},
      {"triangle over half a square", {{0, 0}, {2, 0}, {0, 2}}, square(0, 0, 2), 1.0},
      {"segment half outside", square(0, 0, 2), {{0, 1}, {3, 1}}, 2.0 / 3.0},
      {"segment first", {{0, 1}, {3, 1}}, square(0, 0, 2), 2.0 / 3.0},
      {"segment on an edge", square(0, 0, 2), {{0.5, 0}, {1.5, 0}}, 1.0},
      {"segment just outside an edge", square(0, 0, 2), {{0, -1e-6}, {2, -1e-6}}, 0.0},
      {"segment across a corner region outside", square(0, 0, 2), {{3, 0}, {3, 2}}, 0.0},
      {"diagonal segment inside", square(0, 0, 2), {{-1, -1}, {3, 3}}, 0.5},
      {"collinear segments overlapping by 5", {{0, 0}, {10, 0}}, {{5, 0}, {25, 0}}, 0.5},
      {"collinear segments reversed", {{10, 0}, {0, 0}}, {{25, 0}, {5, 0}}, 0.5},
      {"segments 2.5 px apart", {{0, 0}, {10, 0}}, {{5, 2.5}, {25, 2.5}}, 0.0},
      {"segments at 20 degrees", {{0, 0}, {10, 0}}, {{5, 0}, {5 + 20 * std::cos(0.349066), 20 * std::sin(0.349066)}}, 0.0},
      {"three collinear points are a segment", square(0, 0, 2), {{0, 1}, {1.5, 1}, {3, 1}}, 2.0 / 3.0},
      {"repeated points", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, square(0.5, 0, 1), 0.5},
      {"tiny quads", square(0, 0, 1e-6), square(0.5e-6, 0, 1e-6), 0.5},
  };
  for (const auto& c : cases) {
    const auto r = overlap(c.a, c.b);
    // ASSERT leaves the whole test at the first refused row, so value() is not read from a failed
    // result; a wrong ratio below only records a failure and the table goes on.
    ASSERT_TRUE(r.ok()) << c.name;
    // The tolerance applies to the ratio, which has no scale, so it still means something for the
    // tiny quads, whose areas are themselves about 1e-12.
    EXPECT_NEAR(r.value(), c.expected, 1e-12) << c.name;
  }
}

TEST(Overlap, UnusablePointListsAreGeometry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Point> ok = square(0, 0, 1);
  const std::vector<std::pair<std::string, std::vector<Point>>> bad = {
      {"one point", {{0, 0}}},
      {"no points", {}},
      {"65 points", std::vector<Point>(65, Point{1, 2})},
      {"coordinate 2e9", {{0, 0}, {2e9, 0}, {1, 1}}},
      {"NaN", {{0, 0}, {1, nan}, {1, 1}}},
      {"infinity", {{0, 0}, {inf, 0}, {1, 1}}},
      {"four equal points", std::vector<Point>(4, Point{3, 4})},
  };
  // Each list is tried in both positions beside a valid square, so refusing it in just one
  // argument is not enough to pass.
  for (const auto& [name, points] : bad) {
    const auto first = overlap(points, ok);
    ASSERT_FALSE(first.ok()) << name;
    EXPECT_EQ(first.error(), Error::Geometry) << name;
    const auto second = overlap(ok, points);
    ASSERT_FALSE(second.ok()) << name;
    EXPECT_EQ(second.error(), Error::Geometry) << name;
  }
  // The limits themselves are accepted: 64 points and coordinates of exactly ±1e9.
  std::vector<Point> many;
  // The last angle is 63 * 0.098 = 6.174, just short of a full turn (6.283), so the 64 points are
  // distinct.
  for (int i = 0; i < 64; ++i) many.push_back({std::cos(i * 0.098), std::sin(i * 0.098)});
  EXPECT_TRUE(overlap(many, ok).ok());
  EXPECT_TRUE(overlap(std::vector<Point>{{-1e9, -1e9}, {1e9, 1e9}}, ok).ok());
}

TEST(Overlap, VanishingAreaIsGeometry) {
  // A triangle whose turns are one denormal step above 0: a valid hull whose shoelace
  // area rounds to 0, so the ratio over the smaller area is not finite.
  const double a = 2.3e-162;
  // a * a is about 5.29e-324, which rounds to the smallest denormal, 4.94e-324; half of that is a
  // tie and rounds to even, which is 0.
  const std::vector<Point> sliver = {{0, 0}, {a, 0}, {0, a}};
  const auto r = overlap(sliver, square(0, 0, 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::Geometry);
}

TEST(Hull, CounterClockwiseFromSmallestPointWithoutCollinearPoints) {
  // Unordered square with edge midpoints, an interior point and a duplicate.
  const std::vector<Point> points = {{2, 2}, {1, 0}, {0, 0}, {1, 1}, {0, 2}, {2, 0}, {2, 1}, {0, 0}, {1, 2}};
  const auto h = hull(points);
  ASSERT_TRUE(h.ok());
  const auto v = h->view();
  // Stops here on a wrong size, because the loop below indexes four elements.
  ASSERT_EQ(v.size(), 4u);
  const std::vector<std::pair<double, double>> expected = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, expected[i].first);
    EXPECT_EQ(v[i].y, expected[i].second);
  }
  // All collinear: the two extreme points.
  const auto line = hull(std::vector<Point>{{2, 2}, {0, 0}, {1, 1}, {3, 3}});
  ASSERT_TRUE(line.ok());
  const auto lv = line->view();
  ASSERT_EQ(lv.size(), 2u);
  EXPECT_EQ(lv[0].x, 0.0);
  EXPECT_EQ(lv[1].x, 3.0);
  // −0.0 and +0.0 are one point.
  const auto zero = hull(std::vector<Point>{{-0.0, 0.0}, {0.0, -0.0}});
  // The two zeros compare equal, which leaves one distinct point, too few for even a segment.
  EXPECT_FALSE(zero.ok());
}

TEST(LineLine, UsesEveryPointOfBForDistance) {
  const std::vector<Point> a = {{0, 0}, {10, 0}};
  // B's segment lies on A, but a third point of B is 3 px away.
  EXPECT_EQ(line_line(a, std::vector<Point>{{0, 0}, {10, 0}, {5, 3}}), 0.0);
  // At 2 px the third point is still close enough and the full shared length scores 1.0; at 3 px
  // the score drops straight to 0. In the last case below, B spans x = -2 to 2 and only 0 to 2
  // lies along A, so 2/4 = 0.5.
  EXPECT_EQ(line_line(a, std::vector<Point>{{0, 0}, {10, 0}, {5, 2}}), 1.0);
  // Degenerate segments give 0.
  EXPECT_EQ(line_line(a, std::vector<Point>{{1, 0}, {1, 0}}), 0.0);
  // Shorter B is measured over its own length and clipped to A.
  EXPECT_DOUBLE_EQ(line_line(a, std::vector<Point>{{-2, 1}, {2, 1}}), 0.5);
}

}  // namespace
