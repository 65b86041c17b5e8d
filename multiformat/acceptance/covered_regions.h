// Located regions that a read of the frame covers.
#pragma once

#include <span>
#include <vector>

#include "common/acceptance.h"
#include "multiformat/detection.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::acceptance {

// Regions at least this much covered by a same-format detection are removed.
inline constexpr float kCoveredFraction = dravik::acceptance::kCoveredRegionF32;

// Drops, in place and keeping order, every region that a detection of the same format
// covers by at least kCoveredFraction.
void drop_covered_regions(std::vector<regions::Region>& regions, std::span<const Detection> detections);

}  // namespace barcode_multiformat::acceptance
