// The outline primitives both engines' rules share: whether a point lies in a quad.
#include "common/outline.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "native-core/proposal.h"

using barcode_research_core::Point;
using barcode_research_core::Quad;

namespace {

// NaN makes every ordered comparison false, so a check that only rejects on "less than" would let
// it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Outline, ContainsPointTable) {
  const Quad cw{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  // The same square with its second and fourth corners swapped, which flips the sign of every
  // edge's cross product.
  const Quad ccw{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
  // All corners lie on y = 0, so the area is zero and even (5, 0), a point on the line, must count
  // as outside.
  const Quad flat{{{0, 0}, {10, 0}, {20, 0}, {5, 0}}};
  const Quad tiny{{{0, 0}, {1e-3, 0}, {1e-3, 1e-3}, {0, 1e-3}}};  // doubled area 2e-6
  // The probe (2e-4, 2e-4) is geometrically within this square, so only its size can give false.
  const Quad tinier{{{0, 0}, {5e-4, 0}, {5e-4, 5e-4}, {0, 5e-4}}};  // doubled area 5e-7
  struct Row {
    const char* name;
    Point p;
    Quad q;
    bool inside;
  };
  const std::vector<Row> rows = {
      {"inside", {5, 5}, cw, true},
      {"inside, other winding", {5, 5}, ccw, true},
      {"on an edge", {10, 5}, cw, true},
      {"on an edge, other winding", {5, 0}, ccw, true},
      {"on a corner", {0, 0}, cw, true},
      {"outside", {10.1, 5}, cw, false},
      {"outside, other winding", {-1, 5}, ccw, false},
      {"degenerate", {5, 0}, flat, false},
      {"tiny but not degenerate", {5e-4, 5e-4}, tiny, true},
      {"doubled area below 1e-6", {2e-4, 2e-4}, tinier, false},
      {"point not finite", {kNaN, 5}, cw, false},
      {"corner not finite", {5, 5}, Quad{{{0, 0}, {10, 0}, {10, kNaN}, {0, 10}}}, false},
  };
  // EXPECT lets later rows run after a mismatch.
  for (const Row& r : rows) EXPECT_EQ(dravik::outline::contains_point(r.p, r.q), r.inside) << r.name;
}
