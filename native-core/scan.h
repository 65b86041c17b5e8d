// Region geometry: the projective map that carries a region's unit square onto its
// quadrilateral in the image.
#pragma once

#include "native-core/sampling.h"

namespace barcode_research_core::scan {

// The map sending unit corners (0,0), (1,0), (1,1), (0,1) to quad corners 0 to 3 (h8 = 1).
// Either orientation is accepted; a non-finite, degenerate or non-convex quad is Geometry.
sampling::Result<sampling::Transform> transform(const Quad& quad);

}  // namespace barcode_research_core::scan
