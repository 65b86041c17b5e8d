// Recovery of QR symbols of which only one finder pattern was found (versions 7 and
// up, through the version information beside that finder).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_detect/finder_index.h"

namespace barcode_multiformat::qr_detect::single {

// Tries each finder of `finders` alone; appends decoded symbols to `detections` and
// their finders to `used`, advancing the call's attempt and refinement counters.
// True when it stopped at a work limit. Not built yet: finds nothing.
bool recover(std::span<const uint8_t> image, uint64_t image_length, uint64_t width, uint64_t height,
             const std::vector<FinderCandidate>& finders, std::vector<Detection>& detections,
             std::vector<FinderCandidate>& used, uint64_t& attempts, uint64_t& refinements);

}  // namespace barcode_multiformat::qr_detect::single
