// Stacked DataBar Expanded reads that repeat a single-row read of the same symbol.
#pragma once

#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Drops every stacked DataBar Expanded detection that repeats a single-row read: the same
// text, polygons overlapping at least kSamePlaceF32 (common/acceptance.h). Oblique scan
// lines cross a one-row symbol in pieces at different offsets, which the stacked assembly
// takes for rows; its polygon then spans the offsets of those lines, far beyond the
// symbol, while the single-row read holds the symbol's own outline.
void drop_stacked_repeats(std::vector<Detection>& stacked, const std::vector<Detection>& single);

}  // namespace barcode_multiformat::acceptance
