// The continuity check: whether the bars seen along the centre line of a region A
// continue without a break to the matching line of a region B. Grey-level lines
// interpolated between the two must keep their contrast and stay correlated with A's
// centre line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "native-core/sampling.h"

namespace barcode_research_core::continuity {

// Samples along one compared line.
inline constexpr size_t kLineSamples = 285;

// steps: lines sampled; score: lowest correlation seen; verdict: 0 not continuous,
// 1 continuous, 2 error (then steps holds the `sampling::Error` code).
struct ContinuityVerdict {
  uint64_t steps = 0;
  double score = 0.0;
  uint8_t verdict = 0;
};

inline constexpr uint8_t kNotContinuous = 0;
inline constexpr uint8_t kContinuous = 1;
inline constexpr uint8_t kError = 2;

// Reusable scratch of the check; every check overwrites both lines.
class Continuity {
 public:
  // The mean-removed samples of A's centre line, and of the line being compared.
  std::array<double, kLineSamples> reference{};
  std::array<double, kLineSamples> current{};

  // The full check: centre line to centre line, then A's centre line to B's lines at
  // 20 % and 80 % across B.
  ContinuityVerdict check(const sampling::ImageView& image, const Quad& a, const Quad& b);
  // One walk from A's centre line to the best matching centre line of B.
  ContinuityVerdict check_with_contrast(const sampling::ImageView& image, const Quad& a, const Quad& b);
};

// Samples kLineSamples grey values from start to end into target, removes their mean
// and returns their root mean square.
double sample_line(const sampling::ImageView& image, Point start, Point end, std::span<double, kLineSamples> target);

namespace detail {

// The bilinear blend of the four neighbours g00 (x0, y0), g10 (x1, y0), g01 (x0, y1) and
// g11 (x1, y1) at fractions fx, fy.
inline double bilinear(double fx, double fy, double g00, double g10, double g01, double g11) {
  return fy * (fx * g11 + (1.0 - fx) * g01) + (1.0 - fy) * (fx * g10 + (1.0 - fx) * g00);
}

}  // namespace detail

// grey_at for points whose neighbours reach past the image edge: they are clamped.
double grey_at_border(const sampling::ImageView& image, double x, double y);

// The bilinear grey value at (x, y) (pixel centres at whole numbers; neighbours clamped
// to the image; colour by the BT.601 weights, a fourth channel ignored). Always inline so
// sampling loops keep the common case, all four neighbours inside, in their own body.
[[gnu::always_inline]] inline double grey_at(const sampling::ImageView& image, double x, double y) {
  if (!(x >= 0.0 && x < double(image.width) - 1.0 && y >= 0.0 && y < double(image.height) - 1.0)) {
    return grey_at_border(image, x, y);
  }
  // All four neighbours inside: the floor is the truncation, nothing is clamped, and the
  // pixels of one row lie side by side. (At x = -0 the fraction is -0 rather than +0; its
  // products add to the other, non-negative, terms to the same sums.)
  const uint64_t x0 = static_cast<uint64_t>(x), y0 = static_cast<uint64_t>(y);
  const double fx = x - double(x0);
  const double fy = y - double(y0);
  const uint64_t step = image.channels;
  const uint8_t* top = image.data + y0 * image.stride + x0 * step;
  const uint8_t* bottom = top + image.stride;
  if (step == 1) {
    return detail::bilinear(fx, fy, double(top[0]), double(top[1]), double(bottom[0]), double(bottom[1]));
  }
  const auto luma = [](const uint8_t* p) {
    return (sampling::LUMA_TABLES.r[p[0]] + sampling::LUMA_TABLES.g[p[1]]) + sampling::LUMA_TABLES.b[p[2]];
  };
  return detail::bilinear(fx, fy, luma(top), luma(top + step), luma(bottom), luma(bottom + step));
}

// Shared geometry of the continuity and correspondence checks.
namespace geometry {

// Checks that every corner of a, then of b, lies inside the image; that a gives a
// transform; and that b gives one or is a clean segment. The failure code otherwise.
std::optional<sampling::Error> validate_pair(const sampling::ImageView& image, const Quad& a, const Quad& b);

Point midpoint(Point p, Point q);
double distance(Point p, Point q);
// a + t (b - a).
Point lerp(Point a, Point b, double t);
// Both coordinates finite and within [0, width - 1] x [0, height - 1].
bool inside(const sampling::ImageView& image, Point p);

// A line of B paired with A's centre line P0 -> P1: its ends swapped when that brings
// them closer to A's, its length ratio to A's, the cosine of the angle between the two
// directions and the larger end gap.
struct Pairing {
  Point start;
  Point end;
  double length_ratio = 0.0;
  double cosine = 0.0;
  double gap = 0.0;
};
Pairing pair_with(Point p0, Point p1, Point q0, Point q1);

// The line across quad b at fraction f along axis 0 (corner 0 + f (corner 3 - corner 0)
// to corner 1 + f (corner 2 - corner 1)) or axis 1 (corner 0 + f (corner 1 - corner 0)
// to corner 3 + f (corner 2 - corner 3)).
std::array<Point, 2> line_across(const Quad& b, uint64_t axis, double f);

}  // namespace geometry
}  // namespace barcode_research_core::continuity
