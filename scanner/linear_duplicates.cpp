#include "scanner/linear_duplicates.h"

namespace dravik::linear_duplicates {

// Fragment merging compares reads against the image; until that comparison is built,
// every read is kept as it is.
std::vector<json::Value> merge(std::vector<json::Value> barcodes, const Image&) { return barcodes; }

void merge_primary(std::vector<barcode_research_core::frame::Barcode>&, const Image&) {}

}  // namespace dravik::linear_duplicates
