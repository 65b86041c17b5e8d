#include "scanner/acceptance/outlines_in_frame.h"

#include <algorithm>

#include "common/outline.h"

namespace dravik::acceptance {
namespace {

using barcode_research_core::Point;

bool in_frame(const Point& p, double w, double h) { return p.x >= 0.0 && p.x <= w && p.y >= 0.0 && p.y <= h; }

// The point where the segment from `out` (beyond the frame) to `in` (inside it) enters
// the frame: the largest step back from `out` that crosses each edge it lies beyond.
Point entry_point(const Point& out, const Point& in, double w, double h) {
  double t = 0.0;
  auto cross = [&](double from, double to, double edge) {
    if (from != to) t = std::max(t, (from - edge) / (from - to));
  };
  if (out.x < 0.0) cross(out.x, in.x, 0.0);
  if (out.x > w) cross(out.x, in.x, w);
  if (out.y < 0.0) cross(out.y, in.y, 0.0);
  if (out.y > h) cross(out.y, in.y, h);
  t = std::clamp(t, 0.0, 1.0);
  return Point{out.x + t * (in.x - out.x), out.y + t * (in.y - out.y)};
}

}  // namespace

void hold_outlines_in_frame(std::vector<Read>& barcodes, uint64_t width, uint64_t height) {
  const double w = double(width), h = double(height);
  for (Read& b : barcodes) {
    const Quad q = b.polygon;
    if (!outline::finite_quad(q)) continue;
    bool inside = true;
    for (const Point& p : q) inside = inside && in_frame(p, w, h);
    if (inside) continue;
    // A corner beyond the frame whose one neighbour lies inside and the other beyond (a
    // side of the symbol cut by the edge) moves along the side to the inside neighbour, to
    // where it enters the frame: the outline then ends at the edge and keeps its shape
    // inside. Any other coordinate beyond the frame moves onto its edge.
    Quad held = q;
    for (size_t i = 0; i < 4; ++i) {
      if (in_frame(q[i], w, h)) continue;
      const Point& before = q[(i + 3) % 4];
      const Point& after = q[(i + 1) % 4];
      const bool in_before = in_frame(before, w, h), in_after = in_frame(after, w, h);
      if (in_before != in_after) held[i] = entry_point(q[i], in_before ? before : after, w, h);
    }
    for (Point& p : held) {
      p.x = std::clamp(p.x, 0.0, w);
      p.y = std::clamp(p.y, 0.0, h);
    }
    b.set_polygon(held);
  }
}

}  // namespace dravik::acceptance
