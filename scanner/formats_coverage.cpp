// Retry coverage of the retail pass: proposals lying inside the polygon of a confident
// multi-format linear read keep no planned retries.
#include <cmath>

#include "common/outline.h"
#include "scanner/formats.h"

namespace dravik::formats {
namespace {

using barcode_research_core::Point;
using outline::contains_point;
using outline::finite_point;
using outline::finite_quad;

// Doubled areas within this of 0 count as 0 (outline::contains_point's tolerance).
constexpr double kTolerance = 1e-6;

}  // namespace

uint64_t uncovered_mask(std::span<const barcode_research_core::Proposal> proposals, std::span<const Quad> covered,
                        uint64_t mask) {
  if (covered.empty()) return mask;
  for (size_t i = 0; i < proposals.size() && i < 64; ++i) {
    const Quad& corners = proposals[i].corners;
    if (!finite_point(corners[0])) continue;
    for (const Quad& c : covered) {
      if (!finite_quad(c) || !(std::fabs(outline::doubled_area(c, 4)) > kTolerance)) continue;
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
