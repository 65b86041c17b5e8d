#include "scanner/acceptance/retail_fragments.h"

#include "scanner/acceptance/linear_duplicates.h"

namespace dravik {

void select_one(std::vector<barcode_research_core::frame::Barcode>& barcodes) {
  if (barcodes.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < barcodes.size(); ++i) {
    if (barcodes[i].support > barcodes[best].support) best = i;
  }
  if (best != 0) barcodes[0] = std::move(barcodes[best]);
  barcodes.resize(1);
}

}  // namespace dravik

namespace dravik::retail {

void merge_fragments(std::vector<barcode_research_core::frame::Barcode>& barcodes, std::span<const Quad> fields,
                     const Image& image) {
  linear_duplicates::merge_primary(barcodes, image);
  linear_duplicates::join_same_symbol_primary(barcodes, fields, image);
}

}  // namespace dravik::retail
