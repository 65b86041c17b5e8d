// Retry coverage of the retail pass: proposals lying inside the polygon of a confident
// multi-format linear read keep no planned retries.
#include <cmath>

#include "scanner/formats.h"

namespace dravik::formats {
namespace {

using barcode_research_core::Point;

// Doubled areas and edge products within this of 0 count as 0.
constexpr double kTolerance = 1e-6;

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite(const Quad& q) {
  for (const Point& p : q)
    if (!finite(p)) return false;
  return true;
}

double doubled_area(const Quad& q) {
  return q[0].x * q[1].y - q[1].x * q[0].y + q[1].x * q[2].y - q[2].x * q[1].y + q[2].x * q[3].y -
         q[3].x * q[2].y + q[3].x * q[0].y - q[0].x * q[3].y;
}

}  // namespace

bool contains_point(Point p, const Quad& quad) {
  if (!finite(p) || !finite(quad)) return false;
  if (!(std::fabs(doubled_area(quad)) > kTolerance)) return false;
  bool any_above = false, any_below = false;
  for (size_t i = 0; i < 4; ++i) {
    const Point& a = quad[i];
    const Point& b = quad[(i + 1) % 4];
    const double e = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (e > kTolerance) any_above = true;
    if (e < -kTolerance) any_below = true;
  }
  return !any_above || !any_below;
}

uint64_t uncovered_mask(std::span<const barcode_research_core::Proposal> proposals, std::span<const Quad> covered,
                        uint64_t mask) {
  if (covered.empty()) return mask;
  for (size_t i = 0; i < proposals.size() && i < 64; ++i) {
    const Quad& corners = proposals[i].corners;
    if (!finite(corners[0])) continue;
    for (const Quad& c : covered) {
      if (!finite(c) || !(std::fabs(doubled_area(c)) > kTolerance)) continue;
      bool inside = true;
      for (const Point& p : corners) inside = inside && contains_point(p, c);
      if (inside) {
        mask &= ~(uint64_t{1} << i);
        break;
      }
    }
  }
  return mask;
}

}  // namespace dravik::formats
