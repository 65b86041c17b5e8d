// One read per symbol: `distinct` orders the detections of a scan by support, drops
// repeats and merges parallel pieces of one linear symbol.
#pragma once

#include <cstddef>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Sorts by support (highest first, stable), drops duplicates of kept detections and
// merges parallel pieces of a linear symbol, and the parts of a DataBar Expanded split by a
// band across its bars, into the kept one; returns the new length.
size_t distinct(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::acceptance
