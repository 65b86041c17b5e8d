/*
 * Measures how much two quads overlap and judges from that whether they mark the same place. The
 * overlap starts as quad a and is cut by each edge line of b in turn; same_space then weighs it
 * against both quads' own areas.
 */
#include "native-core/frame.h"

#include <array>
#include <cmath>

#include "common/outline.h"

namespace barcode_research_core::frame {
namespace {

// A clipped polygon. Clipping by one line keeps at most 3/2 of the corners (a quad
// clipped by four edges stays below 21 corners).
struct Polygon {
  std::array<Point, 32> p{};
  size_t n = 0;
};

double shoelace(const Point* p, size_t n) { return dravik::outline::doubled_area(p, n); }

double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

double area(const Quad& q) { return std::fabs(shoelace(q.data(), 4)) / 2.0; }

double intersection(const Quad& a, const Quad& b) {
  // Flips the side test when b's corners run the other way round, so inside is non-negative for
  // either winding. Cutting by whole edge lines needs b convex.
  const double g = std::signbit(shoelace(b.data(), 4)) ? -1.0 : 1.0;
  Polygon current;
  for (const Point& p : a) current.p[current.n++] = p;
  for (size_t e = 0; e < 4 && current.n > 0; ++e) {
    const Point m = b[e];
    const Point o = b[(e + 1) % 4];
    const auto side = [&](Point p) { return g * cross(m, o, p); };
    Polygon next;
    for (size_t k = 0; k < current.n; ++k) {
      const Point t = current.p[k];
      const Point u = current.p[(k + 1) % current.n];
      const double wt = side(t);
      const double wu = side(u);
      const bool t_in = wt >= 0.0;
      const bool u_in = wu >= 0.0;
      if (t_in && next.n < next.p.size()) next.p[next.n++] = t;
      if (t_in != u_in && next.n < next.p.size()) {
        // The signs differ here, so the divisor is not zero: wt = 3 and wu = -1 give f = 0.75,
        // three quarters of the way to u.
        const double f = wt / (wt - wu);
        next.p[next.n++] = Point{t.x + f * (u.x - t.x), t.y + f * (u.y - t.y)};
      }
    }
    current = next;
  }
  if (current.n == 0) return 0.0;
  return std::fabs(shoelace(current.p.data(), current.n)) / 2.0;
}

bool same_space(const Quad& a, const Quad& b) {
  const double area_a = area(a);
  if (!std::isfinite(area_a)) return false;
  const double area_b = area(b);
  if (area_a == 0.0 || area_b == 0.0 || !std::isfinite(area_b)) return false;
  const double smaller = std::min(area_a, area_b);
  double shared = intersection(a, b);
  // A NaN overlap counts as the whole smaller area, which passes the last test.
  shared = std::isnan(shared) ? smaller : std::min(shared, smaller);
  if (shared / (area_a + area_b - shared) >= 0.5) return true;
  // Catches a small quad mostly inside a large one: areas 100 and 40 sharing 36 give 36/104 = 0.35
  // above, but 36/40 = 0.9 here.
  return shared / smaller >= 0.85;
}

}  // namespace barcode_research_core::frame
