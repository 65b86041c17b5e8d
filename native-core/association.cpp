#include "native-core/association.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/error.h"
#include "common/numeric.h"

namespace barcode_research_core::association {
namespace {

// Largest coordinate magnitude accepted in a point list.
constexpr double kMaxCoordinate = 1e9;
// A segment–edge pair whose side values change by less than this is treated as parallel.
constexpr double kParallelSide = 1e-10;
// Segments shorter than this have no direction.
constexpr double kMinSegmentLength = 1e-9;
// cos(15°): segments further from parallel than this do not overlap.
constexpr double kMinParallelCosine = 0.965925826;
// Points of B further than this from the line through A (pixels) mean no overlap.
constexpr double kMaxLineDistance = 2.0;

// (b − a) × (p − a): positive when a → b → p turns counter-clockwise (y up).
double cross(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Side of point p relative to the edge starting at vertex v with direction (ex, ey):
// non-negative on the inner side of a hull edge.
double side(double ex, double ey, const Point& p, const Point& v) {
  return ex * (p.y - v.y) - ey * (p.x - v.x);
}

// Shoelace area of a cyclic vertex list (0 for an empty list).
double area(std::span<const Point> polygon) {
  double sum = 0.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[(i + 1) % polygon.size()];
    sum += p.x * q.y - p.y * q.x;
  }
  return std::abs(sum) / 2.0;
}

// Fraction of the segment s0 → s1 that lies inside the convex polygon (boundary
// included), by clipping its parameter against every edge.
double segment_in_polygon(const Point& s0, const Point& s1, std::span<const Point> polygon) {
  double tmin = 0.0;
  double tmax = 1.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point& vi = polygon[i];
    const Point& vj = polygon[(i + 1) % polygon.size()];
    const double ex = vj.x - vi.x;
    const double ey = vj.y - vi.y;
    const double b = side(ex, ey, s0, vi);
    const double a = side(ex, ey, s1, vi);
    const double d = a - b;
    if (std::abs(d) < kParallelSide) {
      if (b < 0.0) return 0.0;
      continue;
    }
    const double t = -b / d;
    if (d > 0.0) {
      tmin = std::max(tmin, t);
    } else {
      tmax = std::min(tmax, t);
    }
  }
  return std::clamp(tmax - tmin, 0.0, 1.0);
}

// Area of the intersection of two convex polygons: `subject` clipped by every edge of
// `clip` (Sutherland–Hodgman), divided by the smaller of the two areas.
double polygon_ratio(std::span<const Point> subject_hull, std::span<const Point> clip) {
  std::vector<Point> subject(subject_hull.begin(), subject_hull.end());
  std::vector<Point> emitted;
  emitted.reserve(2 * subject.size());
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const Point& ci = clip[i];
    const Point& cj = clip[(i + 1) % clip.size()];
    const double ex = cj.x - ci.x;
    const double ey = cj.y - ci.y;
    emitted.clear();
    Point s = subject.back();
    double side_s = side(ex, ey, s, ci);
    for (const Point& p : subject) {
      const double side_p = side(ex, ey, p, ci);
      if ((side_p >= 0.0) != (side_s >= 0.0)) {
        const double f = side_s / (side_s - side_p);
        emitted.push_back({s.x + f * (p.x - s.x), s.y + f * (p.y - s.y)});
      }
      if (side_p >= 0.0) emitted.push_back(p);
      s = p;
      side_s = side_p;
    }
    subject.swap(emitted);
  }
  return area(subject) / std::min(area(subject_hull), area(clip));
}

}  // namespace

sampling::Result<Hull> hull(std::span<const Point> points) {
  if (points.size() < kMinPoints || points.size() > kMaxPoints) return sampling::Error::Geometry;
  for (const Point& p : points) {
    if (!(std::abs(p.x) <= kMaxCoordinate)) return sampling::Error::Geometry;
    if (!(std::abs(p.y) <= kMaxCoordinate)) return sampling::Error::Geometry;
  }

  std::array<Point, kMaxPoints> sorted{};
  std::copy(points.begin(), points.end(), sorted.begin());
  const auto sorted_end = sorted.begin() + static_cast<std::ptrdiff_t>(points.size());
  std::sort(sorted.begin(), sorted_end, [](const Point& a, const Point& b) {
    const int by_x = dravik::numeric::total_cmp(a.x, b.x);
    return by_x != 0 ? by_x < 0 : dravik::numeric::total_less(a.y, b.y);
  });
  const auto distinct_end = std::unique(sorted.begin(), sorted_end, [](const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y;
  });
  const size_t n = static_cast<size_t>(distinct_end - sorted.begin());
  if (n < kMinPoints) return sampling::Error::Geometry;

  // Monotone chain: the lower chain left to right, then the upper chain right to left,
  // never removing points of the finished lower chain. The chain holds at most 2n − 1
  // points before its repeated first point is dropped.
  std::array<Point, 2 * kMaxPoints> chain{};
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(chain[k - 2], chain[k - 1], sorted[i]) <= 0.0) --k;
    chain[k++] = sorted[i];
  }
  const size_t lower = k + 1;
  for (size_t i = n - 1; i-- > 0;) {
    while (k >= lower && cross(chain[k - 2], chain[k - 1], sorted[i]) <= 0.0) --k;
    chain[k++] = sorted[i];
  }
  --k;

  Hull result;
  if (k > kMaxPoints) dravik::internal_error("association::hull: hull larger than its input");
  std::copy(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(k), result.points.begin());
  result.count = k;
  return result;
}

sampling::Result<double> overlap(std::span<const Point> a, std::span<const Point> b) {
  const auto hull_a = hull(a);
  if (!hull_a) return hull_a.error();
  const auto hull_b = hull(b);
  if (!hull_b) return hull_b.error();
  const std::span<const Point> ha = hull_a->view();
  const std::span<const Point> hb = hull_b->view();

  double r = 0.0;
  if (ha.size() == 2 && hb.size() == 2) {
    r = std::min(line_line(ha, hb), line_line(hb, ha));
  } else if (ha.size() == 2) {
    r = segment_in_polygon(ha[0], ha[1], hb);
  } else if (hb.size() == 2) {
    r = segment_in_polygon(hb[0], hb[1], ha);
  } else {
    r = polygon_ratio(ha, hb);
  }
  if (!std::isfinite(r)) return sampling::Error::Geometry;
  return std::clamp(r, 0.0, 1.0);
}

double line_line(std::span<const Point> a, std::span<const Point> b) {
  if (a.size() < 2 || b.size() < 2) dravik::internal_error("association::line_line: fewer than two points");
  const double ax = a[1].x - a[0].x;
  const double ay = a[1].y - a[0].y;
  const double la = std::hypot(ax, ay);
  const double bx = b[1].x - b[0].x;
  const double by = b[1].y - b[0].y;
  const double lb = std::hypot(bx, by);
  if (la < kMinSegmentLength || lb < kMinSegmentLength) return 0.0;
  if (std::abs(ax * bx + ay * by) / (la * lb) < kMinParallelCosine) return 0.0;
  for (const Point& p : b) {
    if (std::abs(side(ax, ay, p, a[0])) / la > kMaxLineDistance) return 0.0;
  }
  const double s0 = ((b[0].x - a[0].x) * ax + (b[0].y - a[0].y) * ay) / la;
  const double s1 = ((b[1].x - a[0].x) * ax + (b[1].y - a[0].y) * ay) / la;
  const double hi = std::min(std::max(s0, s1), la);
  const double lo = std::max(std::min(s0, s1), 0.0);
  return std::max(hi - lo, 0.0) / std::min(la, lb);
}

}  // namespace barcode_research_core::association
