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

// The bilinear grey value at (x, y) (pixel centres at whole numbers; neighbours clamped
// to the image; colour by the BT.601 weights, a fourth channel ignored).
double grey_at(const sampling::ImageView& image, double x, double y);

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
