// Polygon association: how much two small point sets in pixel coordinates cover each
// other. Both sets are reduced to their convex hulls; two polygons are compared by the
// area of their intersection over the smaller area, a segment and a polygon by the
// fraction of the segment inside the polygon, two segments by their overlap along a
// common direction. The scan policy verifies claims between candidates with it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "native-core/sampling.h"

namespace barcode_research_core::association {

// Smallest and largest number of points in an input list.
inline constexpr size_t kMinPoints = 2;
inline constexpr size_t kMaxPoints = 64;

// A convex hull: 2 to 64 distinct points starting at the smallest point (by x, then y),
// every consecutive turn strictly positive (clockwise on an image whose y axis points
// down). Held inline so that comparing two lists allocates nothing for the hulls.
struct Hull {
  std::array<Point, kMaxPoints> points{};
  size_t count = 0;

  std::span<const Point> view() const { return {points.data(), count}; }
};

// The convex hull of 2 to 64 points given in any order; collinear points are dropped.
// `Geometry` for a count outside 2..64, a coordinate that is not finite or beyond ±1e9,
// or fewer than two distinct points.
sampling::Result<Hull> hull(std::span<const Point> points);

// The coverage ratio in [0, 1] of two point lists (2 to 64 points each), or `Geometry`
// when a list has no usable hull or the ratio is not finite (a vanishing smaller area).
sampling::Result<double> overlap(std::span<const Point> a, std::span<const Point> b);

// Overlap of segment A (its first two points) with segment B (the first two points of
// `b`) along A's direction, over the shorter length; 0 unless the two are within 15
// degrees of parallel and every point of `b` lies within 2 pixels of the line through A.
double line_line(std::span<const Point> a, std::span<const Point> b);

}  // namespace barcode_research_core::association
