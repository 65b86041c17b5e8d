// The retail pass's own acceptance of its frame barcodes when EAN-13 alone is asked for:
// the fragment merge of its reads, and the single-result selection.
#pragma once

#include <span>
#include <vector>

#include "native-core/frame.h"
#include "scanner/scanner.h"

namespace dravik {

// Keeps only the barcode with the highest support (the earliest among equals); an empty
// list stays empty.
void select_one(std::vector<barcode_research_core::frame::Barcode>& barcodes);

}  // namespace dravik

namespace dravik::retail {

// Merges the duplicate fragments among the frame barcodes and joins the reads of one
// symbol, with the proposals' quads as the localized bar fields.
void merge_fragments(std::vector<barcode_research_core::frame::Barcode>& barcodes, std::span<const Quad> fields,
                     const Image& image);

}  // namespace dravik::retail
