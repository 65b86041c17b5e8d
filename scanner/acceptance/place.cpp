#include "scanner/acceptance/place.h"

#include <array>
#include <cmath>

namespace dravik::acceptance {
namespace {

using barcode_research_core::Point;
using outline::doubled_area;

// Areas below this are degenerate.
constexpr double kMinArea = 1e-6;
// A quad clipped by four edge lines has at most 4 · 2^4 vertices (a self-crossing quad
// can double its vertex count at each edge).
constexpr size_t kMaxClipVertices = 64;

}  // namespace

Overlap overlap(const Quad& a, const Quad& b) {
  const double area_a = std::fabs(doubled_area(a, 4)) * 0.5;
  const double signed_b = doubled_area(b, 4);
  const double area_b = std::fabs(signed_b) * 0.5;
  const double m = std::fmin(area_a, area_b);
  if (!(m >= kMinArea)) return {};
  const double sign = signed_b < 0.0 ? -1.0 : 1.0;

  // Sutherland–Hodgman: clip A by the four edge lines of B.
  std::array<Point, kMaxClipVertices> buf[2];
  size_t n = 4;
  std::copy(a.begin(), a.end(), buf[0].begin());
  int cur = 0;
  for (size_t e = 0; e < 4 && n > 0; ++e) {
    const Point& s = b[e];
    const Point& t = b[(e + 1) % 4];
    const double ex = t.x - s.x, ey = t.y - s.y;
    auto dist = [&](const Point& p) { return (ex * (p.y - s.y) - ey * (p.x - s.x)) * sign; };
    const auto& in = buf[cur];
    auto& out = buf[1 - cur];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const Point& p = in[i];
      const Point& q = in[(i + 1) % n];
      const double dp = dist(p), dq = dist(q);
      const bool ip = dp >= 0.0, iq = dq >= 0.0;
      if (ip && k < kMaxClipVertices) out[k++] = p;
      if (ip != iq && k < kMaxClipVertices) {
        const double r = dp / (dp - dq);
        out[k++] = Point{p.x + (q.x - p.x) * r, p.y + (q.y - p.y) * r};
      }
    }
    n = k;
    cur = 1 - cur;
  }
  double inter = n == 0 ? 0.0 : std::fabs(doubled_area(buf[cur], n)) * 0.5;
  // A non-finite corner makes the clipped area not a number: no overlap.
  if (!(inter >= 0.0)) inter = 0.0;
  const double c = std::min(inter, m);
  Overlap o{c / m, c / area_a};
  // Infinite or not-a-number areas answer "no overlap" rather than a fraction outside [0, 1].
  if (!(o.over_smaller >= 0.0 && o.over_smaller <= 1.0)) o.over_smaller = 0.0;
  if (!(o.over_first >= 0.0 && o.over_first <= 1.0)) o.over_first = 0.0;
  return o;
}

Places places_of(const std::vector<Read>& barcodes) {
  Places p;
  for (const Read& b : barcodes) {
    p.quads.push_back(b.polygon);
    p.boxes.push_back(outline::box_of(p.quads.back()));
    p.usable.push_back(outline::finite_quad(p.quads.back()));
  }
  return p;
}

barcode_multiformat::Quad engine_quad(const Quad& q) {
  barcode_multiformat::Quad out{};
  for (size_t i = 0; i < 4; ++i) out[i] = {static_cast<float>(q[i].x), static_cast<float>(q[i].y)};
  return out;
}

}  // namespace dravik::acceptance
