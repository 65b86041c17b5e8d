#include "multiformat/acceptance/covered_regions.h"

#include <algorithm>

namespace barcode_multiformat::regions {

void remove_covered(std::vector<Region>& regions, std::span<const Detection> detections) {
  std::erase_if(regions, [&](const Region& r) {
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
      return d.format == r.format && region_coverage(r.polygon, d.polygon) >= kCoveredFraction;
    });
  });
}

}  // namespace barcode_multiformat::regions
