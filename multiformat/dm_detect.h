// Data Matrix detection. The polygon fitting that the matrix detectors share lives
// here: convex hulls, the reduction of a convex polygon to four corners, and the
// smallest quadrilateral bounded by four of a hull's longest edge lines.
#pragma once

#include <optional>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::dm_detect {

// Edges of a hull that `enclosing_quad` considers, longest first.
inline constexpr size_t kEnclosingEdges = 12;

// Convex hull by monotone chain: starts at the smallest x (smallest y on ties), runs
// along the side of smaller y first (clockwise on an image whose y axis points down);
// collinear and repeated points are dropped. Three or fewer distinct points come back
// sorted by x, then y.
std::vector<Point> hull(std::vector<Point> points);

// Four corners of a convex polygon: repeatedly drops the vertex that spans the smallest
// triangle with its neighbours. Nothing with fewer than four vertices.
std::optional<Quad> quad(std::vector<Point> polygon);

// The smallest proper quadrilateral bounded by four of the hull's longest edge lines
// (at most 12 considered), each moved outwards by `margin` pixels. Sets `limited` when
// the hull has more edges than were considered. Nothing with fewer than four points or
// when no four lines close a quadrilateral that contains them.
std::optional<Quad> enclosing_quad(const std::vector<Point>& hull, bool& limited, float margin);

}  // namespace barcode_multiformat::dm_detect
