/*
 * Tells whether the bars along A's centre line run on unbroken to B by walking from one line to
 * the other in steps of at most a pixel. check makes the first walk to a centre line of B and, if
 * that holds, repeats it towards two more lines across B. In each walk check_with_contrast
 * validates the quads, picks B's line through pair_with, then has sample_line fill reference once
 * and current at each step. Both buffers belong to the Continuity object and are overwritten by
 * each walk, so one object cannot serve two threads at once.
 */
#include "native-core/continuity.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "native-core/scan.h"

namespace barcode_research_core::continuity {
namespace {

using geometry::distance;
using geometry::inside;
using geometry::lerp;
using geometry::midpoint;

constexpr double kMinCentreLine = 95.0;
constexpr double kMinLengthRatio = 0.9;
constexpr double kMaxLengthRatio = 1.1;
constexpr double kMinCosine = 0.995;
constexpr double kMaxSteps = 512.0;
constexpr double kMinContrast = 25.0;
constexpr double kContrastShare = 0.75;
constexpr double kMinCorrelation = 0.85;
// A segment quad: its corners within this share of its length from one line.
constexpr double kSegmentTolerance = 1e-7;
// A confirming line this close to B's centre line is that line.
constexpr double kSameLine = 1e-9;
constexpr std::array<double, 2> kConfirmFractions = {0.2, 0.8};

ContinuityVerdict error_verdict(sampling::Error e) {
  return ContinuityVerdict{static_cast<uint64_t>(e), 0.0, kError};
}

// Clamping before the conversion turns neighbour -1 into 0 and neighbour size into size - 1. The
// size must be at least 1, because size - 1 is unsigned.
uint64_t pixel_index(double v, uint64_t size) {
  const double top = static_cast<double>(size - 1);
  return dravik::numeric::to_index_saturating(std::clamp(v, 0.0, top));
}

using sampling::pixel_grey;

// A quad that gives no transform still passes as a segment: its corners lie on the
// line through corner 0 and the corner farthest from it, at least one pixel long.
bool is_segment(const Quad& q) {
  size_t far = 0;
  double d = 0.0;
  for (size_t i = 1; i < 4; ++i) {
    const double di = distance(q[0], q[i]);
    if (di > d) {
      d = di;
      far = i;
    }
  }
  // Written as a negated comparison so that a NaN distance fails too.
  if (!(d >= 1.0)) return false;
  const double ux = q[far].x - q[0].x;
  const double uy = q[far].y - q[0].y;
  for (const Point& p : q) {
    // The cross product divided by d is the corner's distance from the line, so a segment 100
    // pixels long tolerates 1e-5 pixels. Both signs count, hence the absolute value.
    const double cross = ux * (p.y - q[0].y) - uy * (p.x - q[0].x);
    if (!(std::fabs(cross) / d <= d * kSegmentTolerance)) return false;
  }
  return true;
}

double dot(Point a0, Point a1, Point b0, Point b1) {
  return (a1.x - a0.x) * (b1.x - b0.x) + (a1.y - a0.y) * (b1.y - b0.y);
}

}  // namespace

namespace geometry {

Point midpoint(Point p, Point q) { return Point{(p.x + q.x) / 2.0, (p.y + q.y) / 2.0}; }

double distance(Point p, Point q) { return std::hypot(q.x - p.x, q.y - p.y); }

Point lerp(Point a, Point b, double t) { return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

bool inside(const sampling::ImageView& image, Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0.0 && p.y >= 0.0 &&
         p.x <= static_cast<double>(image.width - 1) && p.y <= static_cast<double>(image.height - 1);
}

std::optional<sampling::Error> validate_pair(const sampling::ImageView& image, const Quad& a, const Quad& b) {
  for (const Point& p : a) {
    if (!inside(image, p)) return sampling::Error::Geometry;
  }
  for (const Point& p : b) {
    if (!inside(image, p)) return sampling::Error::Geometry;
  }
  const auto ta = scan::transform(a);
  if (!ta) return ta.error();
  // Only B may be a segment. check depends on this, because it passes single lines of B as quads
  // folded flat.
  if (!scan::transform(b) && !is_segment(b)) return sampling::Error::Geometry;
  return std::nullopt;
}

// Compares the summed end distances of both orders. With A from (0, 0) to (100, 0) and a line from
// (100, 5) to (0, 5), the crossed sum is 10 and the straight one about 200, so the ends swap and
// the gap is 5. P0 and P1 must differ, since la is a divisor.
Pairing pair_with(Point p0, Point p1, Point q0, Point q1) {
  Pairing out;
  const bool swap = distance(p1, q0) + distance(p0, q1) < distance(p1, q1) + distance(p0, q0);
  out.start = swap ? q1 : q0;
  out.end = swap ? q0 : q1;
  const double la = distance(p0, p1);
  const double lb = distance(out.start, out.end);
  out.length_ratio = lb / la;
  out.cosine = dot(out.start, out.end, p0, p1) / (lb * la);
  out.gap = std::max(distance(p0, out.start), distance(p1, out.end));
  return out;
}

std::array<Point, 2> line_across(const Quad& b, uint64_t axis, double f) {
  if (axis == 0) return {lerp(b[0], b[3], f), lerp(b[1], b[2], f)};
  return {lerp(b[0], b[1], f), lerp(b[3], b[2], f)};
}

}  // namespace geometry

double grey_at_border(const sampling::ImageView& image, double x, double y) {
  const double fx0 = std::floor(x);
  const double fy0 = std::floor(y);
  // The fractions come from the unclamped floor. On the last column of a 100-pixel row, x = 99
  // gives x0 = 99 and x1 = 100 clamped to 99, so both neighbours are the same pixel.
  const double fx = x - fx0;
  const double fy = y - fy0;
  const uint64_t x0 = pixel_index(fx0, image.width);
  const uint64_t x1 = pixel_index(fx0 + 1.0, image.width);
  const uint64_t y0 = pixel_index(fy0, image.height);
  const uint64_t y1 = pixel_index(fy0 + 1.0, image.height);
  const sampling::NeighbourGreys g = sampling::neighbour_greys(image, x0, x1, y0, y1);
  return detail::bilinear(fx, fy, g.tl, g.tr, g.bl, g.br);
}

double sample_line(const sampling::ImageView& image, Point s, Point e, std::span<double, kLineSamples> target) {
  const double count = static_cast<double>(kLineSamples);
  double sum = 0.0;
  for (size_t k = 0; k < kLineSamples; ++k) {
    // Samples sit in the middle of 285 equal parts, from t = 0.5 / 285 to 284.5 / 285, so the end
    // points themselves are not read.
    const double t = (static_cast<double>(k) + 0.5) / count;
    target[k] = grey_at(image, s.x + t * (e.x - s.x), s.y + t * (e.y - s.y));
    sum += target[k];
  }
  const double mean = sum / count;
  double squares = 0.0;
  for (double& v : target) {
    v -= mean;
    squares += v * v;
  }
  // With the mean removed this is the standard deviation of the greys, which the walk uses as its
  // measure of contrast.
  return std::sqrt(squares / count);
}

ContinuityVerdict Continuity::check_with_contrast(const sampling::ImageView& image, const Quad& a, const Quad& b) {
  if (const auto e = geometry::validate_pair(image, a, b)) return error_verdict(*e);
  const Point p0 = midpoint(a[0], a[3]);
  const Point p1 = midpoint(a[1], a[2]);
  // Must come before pair_with, which divides by this length. At the minimum of 95 pixels the 285
  // samples lie a third of a pixel apart.
  if (!(distance(p0, p1) >= kMinCentreLine)) return ContinuityVerdict{0, 0.0, kNotContinuous};

  const auto acceptable = [](const geometry::Pairing& c) {
    return c.length_ratio >= kMinLengthRatio && c.length_ratio <= kMaxLengthRatio && c.cosine >= kMinCosine;
  };
  const geometry::Pairing first = geometry::pair_with(p0, p1, midpoint(b[0], b[3]), midpoint(b[1], b[2]));
  const geometry::Pairing second = geometry::pair_with(p0, p1, midpoint(b[0], b[1]), midpoint(b[3], b[2]));
  const geometry::Pairing* chosen = nullptr;
  if (acceptable(first)) {
    // When both centre lines of B match in length and direction the nearer one wins, and equal
    // gaps keep the first.
    chosen = acceptable(second) && second.gap < first.gap ? &second : &first;
  } else if (acceptable(second)) {
    chosen = &second;
  } else {
    return ContinuityVerdict{0, 0.0, kNotContinuous};
  }
  // The gap is the longer path of the two ends, so rounding it up keeps either end from moving
  // more than a pixel per step: 12.3 gives 13 steps. A gap of 0 still compares one line.
  const double walk = std::max(std::ceil(chosen->gap), 1.0);
  if (!(walk <= kMaxSteps)) return ContinuityVerdict{0, 0.0, kNotContinuous};
  const uint64_t steps = dravik::numeric::to_index_saturating(walk);

  const double rms0 = sample_line(image, p0, p1, reference);
  if (!(rms0 >= kMinContrast)) return ContinuityVerdict{1, 0.0, kNotContinuous};
  // Contrast may fall to three quarters of A's but not below the floor: 40 allows 30, while 30
  // would allow 22.5 and is held at 25.
  const double threshold = std::max(kContrastShare * rms0, kMinContrast);
  double score = 1.0;
  for (uint64_t i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    const double rms = sample_line(image, lerp(p0, chosen->start, t), lerp(p1, chosen->end, t), current);
    if (!(rms >= threshold)) return ContinuityVerdict{i + 1, 0.0, kNotContinuous};
    double products = 0.0;
    for (size_t k = 0; k < kLineSamples; ++k) products += reference[k] * current[k];
    // Both lines are mean-free, so this is their correlation coefficient. The contrast tests above
    // keep the divisor away from zero.
    const double c = products / (rms * rms0 * static_cast<double>(kLineSamples));
    score = std::min(score, c);
    if (!(c >= kMinCorrelation)) return ContinuityVerdict{i + 1, score, kNotContinuous};
  }
  return ContinuityVerdict{steps + 1, std::clamp(score, -1.0, 1.0), kContinuous};
}

ContinuityVerdict Continuity::check(const sampling::ImageView& image, const Quad& a, const Quad& b) {
  const ContinuityVerdict centre = check_with_contrast(image, a, b);
  if (centre.verdict != kContinuous) return centre;

  const Point p0 = midpoint(a[0], a[3]);
  const Point p1 = midpoint(a[1], a[2]);
  const auto parallel = [&](Point q0, Point q1) {
    const double length = distance(q0, q1);
    if (!(length >= 1.0)) return 0.0;
    // The length of P0 to P1 is a factor common to both candidates, so it is left undivided. The
    // absolute value ignores which way B's line runs.
    return std::fabs(dot(q0, q1, p0, p1)) / length;
  };
  const uint64_t axis =
      parallel(midpoint(b[0], b[1]), midpoint(b[3], b[2])) > parallel(midpoint(b[0], b[3]), midpoint(b[1], b[2])) ? 1
                                                                                                                 : 0;
  const std::array<Point, 2> centre_line = geometry::line_across(b, axis, 0.5);

  ContinuityVerdict total = centre;
  for (double f : kConfirmFractions) {
    const std::array<Point, 2> line = geometry::line_across(b, axis, f);
    if (distance(line[0], centre_line[0]) <= kSameLine && distance(line[1], centre_line[1]) <= kSameLine) continue;
    // Folded like this, the first pairing in check_with_contrast is the line itself, while the
    // second shrinks to a point and fails the length ratio.
    const ContinuityVerdict r = check_with_contrast(image, a, Quad{line[0], line[1], line[1], line[0]});
    // An error must leave before the sums below, because its steps field holds a code and not a
    // count.
    if (r.verdict == kError) return r;
    total.steps = dravik::numeric::saturating_add(total.steps, r.steps);
    total.score = std::min(total.score, r.score);
    if (r.verdict != kContinuous) return ContinuityVerdict{total.steps, total.score, kNotContinuous};
  }
  return total;
}

}  // namespace barcode_research_core::continuity
