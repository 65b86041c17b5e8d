/*
 * Restates the scanner's reads as the multi-format engine's piece records, has upce_pieces flag
 * the UPC-E fragments among them, and drops the flagged reads.
 */
#include "scanner/acceptance/upce_fragments.h"

#include <vector>

#include "common/acceptance.h"
#include "multiformat/acceptance/upce_fragments.h"
#include "scanner/acceptance/place.h"

namespace dravik::acceptance {

void drop_upce_fragments(std::vector<Read>& barcodes) {
  namespace lc = barcode_multiformat::acceptance;
  std::vector<lc::PieceRead> reads;
  reads.reserve(barcodes.size());
  // Every read is passed on, in order, so piece[i] answers for barcodes[i].
  for (const Read& r : barcodes) reads.push_back({r.format, r.text, engine_quad(r.polygon)});
  const std::vector<bool> piece = lc::upce_pieces(reads, lc::kCrossHalfAtPlace, lc::kCrossInField);
  drop_flagged(barcodes, [&](size_t i) { return piece[i]; });
}

}  // namespace dravik::acceptance
