// Recovery of QR symbols of which only two finder patterns were found.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_detect/finder_index.h"
#include "multiformat/regions.h"

namespace barcode_multiformat::qr_detect::partial {

// Tries pairs of `finders`; appends decoded symbols to `detections` and their finders
// to `used`, adds located grids to `regions`. True when it stopped at a work limit.
// Not built yet: finds nothing.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, regions::Regions& regions);

}  // namespace barcode_multiformat::qr_detect::partial
