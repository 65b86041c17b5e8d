/*
 * Filters located regions against the frame's reads, the search for each region ending at the
 * first match.
 */
#include "multiformat/acceptance/covered_regions.h"

#include <algorithm>

namespace barcode_multiformat::acceptance {

void drop_covered_regions(std::vector<regions::Region>& regions, std::span<const Detection> detections) {
  // Without detections any_of is false, so every region stays.
  std::erase_if(regions, [&](const regions::Region& r) {
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
      return d.format == r.format && regions::region_coverage(r.polygon, d.polygon) >= kCoveredFraction;
    });
  });
}

}  // namespace barcode_multiformat::acceptance
