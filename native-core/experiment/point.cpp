// The very-high build's projection of a line coordinate pair to pixels.
#include <cmath>

#include "native-core/experiment/assembly.h"

namespace barcode_research_core::experiment {

// Projects a line point to pixels, taking along as X on axis 0 and as Y on axis 1. A w that is not
// finite or is below 1e-9 in magnitude, or a non-finite result, gives Error::Geometry instead of a
// point.
sampling::Result<Point> point(const sampling::Transform& transform, uint64_t axis, double along, double across) {
  const auto& h = transform.h;
  const double X = axis == 0 ? along : across;
  const double Y = axis == 0 ? across : along;
  const double w = h[6] * X + h[7] * Y + h[8];
  if (!std::isfinite(w) || !(std::fabs(w) >= 1e-9)) return sampling::Error::Geometry;
  const double x = (h[0] * X + h[1] * Y + h[2]) / w - 0.5;
  const double y = (h[3] * X + h[4] * Y + h[5]) / w - 0.5;
  if (!std::isfinite(x) || !std::isfinite(y)) return sampling::Error::Geometry;
  return Point{x, y};
}

}  // namespace barcode_research_core::experiment
