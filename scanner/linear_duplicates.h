// Merging of duplicate linear fragments: pieces of one linear symbol read separately.
#pragma once

#include <vector>

#include "common/json.h"
#include "native-core/frame.h"
#include "scanner/scanner.h"

namespace dravik::linear_duplicates {

// Merges BarcodeEntries that are fragments of one linear symbol.
std::vector<json::Value> merge(std::vector<json::Value> barcodes, const Image& image);

// Merges duplicate fragments among the retail pass's frame barcodes.
void merge_primary(std::vector<barcode_research_core::frame::Barcode>& barcodes, const Image& image);

}  // namespace dravik::linear_duplicates
