/*
 * Removes regions that a single read largely covers. The reads' outlines and their boxes are
 * gathered once in parallel lists, and each region is then tested against them, with a cheap box
 * test ahead of the polygon overlap. Coverage by several reads is not added up.
 */
#include "scanner/acceptance/covered_regions.h"

#include <vector>

#include "common/acceptance.h"
#include "common/outline.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {

void drop_covered_regions(std::vector<Read>& regions, const std::vector<Read>& barcodes) {
  std::vector<Quad> reads;
  std::vector<outline::Box<double>> boxes;
  reads.reserve(barcodes.size());
  boxes.reserve(barcodes.size());
  for (const Read& b : barcodes) {
    reads.push_back(b.polygon);
    boxes.push_back(outline::box_of(reads.back()));
  }
  std::erase_if(regions, [&](const Read& region) {
    const Quad r = region.polygon;
    // The box shortcut is used only when both quads are finite, as comparisons with NaN
    // coordinates could not be relied on; other pairs go to the full overlap.
    const bool finite = outline::finite_quad(r);
    const outline::Box<double> rb = outline::box_of(r);
    for (size_t i = 0; i < reads.size(); ++i) {
      // Finite quads whose boxes do not meet share no area; skip the clipping.
      if (finite && outline::finite_quad(reads[i]) && outline::boxes_apart(rb, boxes[i])) continue;
      // The region must be the first argument, since its own area is the measure. A region of area
      // 100 with 70 inside a read is dropped, while one of area 1000 holding a whole read of area
      // 200 stays.
      if (overlap(r, reads[i]).over_first >= kSamePlace) return true;
    }
    return false;
  });
}

}  // namespace dravik::acceptance
