// UPC-E reads that are pieces of an EAN-13 or UPC-A read of the other engine.
#pragma once

#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Drops every UPC-E read that is a piece of an EAN-13 or UPC-A read: its six data digits
// are that read's left-half digits and their bar fields share at least 0.65 of the
// smaller extent across and along the bars, or, whatever its digits, at least 0.65 of its
// extent across the bars lies in that read's and they share 0.65 of the smaller extent
// along them (barcode_multiformat::acceptance::bar_fields: the retail outline covers
// only about three quarters of the bars' height), in both cases only when that read's
// outline spans at least a quarter of the UPC-E's height square to the bars (a read on one
// or a few scan lines across a UPC-E's bars does not hold it). The multi-format pass can
// read that fragment on lines that miss the whole symbol the retail pass reads, or leave it
// through the bars' ends. The body is the multi-format engine's
// (barcode_multiformat::acceptance::upce_pieces), with kCrossHalfAtPlace and kCrossInField.
void drop_upce_fragments(std::vector<Read>& barcodes);

}  // namespace dravik::acceptance
