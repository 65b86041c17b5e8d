#include "native-core/scan.h"

#include <cmath>

namespace barcode_research_core::scan {

namespace {

constexpr double kMinTurn = 1e-9;
constexpr double kMinDenominator = 1e-12;

}  // namespace

sampling::Result<sampling::Transform> transform(const Quad& quad) {
  using sampling::Error;
  for (const Point& p : quad) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Error::Geometry;
  }
  // The turn at each corner (1, 2, 3, 0 in that order): all must share one sign.
  double previous = 0.0;
  for (int step = 0; step < 4; ++step) {
    const int k = (step + 1) % 4;
    const Point& a = quad[(k + 3) % 4];
    const Point& c = quad[k];
    const Point& e = quad[(k + 1) % 4];
    const double turn = (c.x - a.x) * (e.y - c.y) - (c.y - a.y) * (e.x - c.x);
    if (!std::isfinite(turn) || std::fabs(turn) < kMinTurn) return Error::Geometry;
    if (step > 0 && previous * turn < 0.0) return Error::Geometry;
    previous = turn;
  }

  const auto [x0, y0] = quad[0];
  const auto [x1, y1] = quad[1];
  const auto [x2, y2] = quad[2];
  const auto [x3, y3] = quad[3];
  const double sx = x0 - x1 + x2 - x3;
  const double sy = y0 - y1 + y2 - y3;
  double g = 0.0;
  double h = 0.0;
  if (sx != 0.0 || sy != 0.0) {
    const double den = (x1 - x2) * (y3 - y2) - (y1 - y2) * (x3 - x2);
    if (!(std::fabs(den) >= kMinDenominator)) return Error::Geometry;
    g = (sx * (y3 - y2) - sy * (x3 - x2)) / den;
    h = ((x1 - x2) * sy - sx * (y1 - y2)) / den;
  }
  const std::array<double, 9> m{x1 - x0 + g * x1, x3 - x0 + h * x3, x0,
                                y1 - y0 + g * y1, y3 - y0 + h * y3, y0,
                                g,                h,                1.0};
  return sampling::Transform::create(m);
}

}  // namespace barcode_research_core::scan
