// The cross-engine rules over both engines' read records and regions: polygon overlap,
// unread retail windows, add-on transfer and enforcement, duplicate removal, UPC-E
// fragments, covered regions, nested runes, one text per place, and outlines held in the
// frame.
#pragma once

#include <cstdint>
#include <vector>

#include "scanner/acceptance/read.h"
#include "scanner/scanner.h"

namespace dravik {
struct Result;
}

namespace dravik::formats {

using acceptance::Read;

// Two fractions of the intersection of two polygons: over the smaller area, and over
// the first polygon's own area.
struct Overlap {
  double over_smaller = 0.0;
  double over_first = 0.0;
};

// How much two quads share (0 when either is degenerate).
Overlap overlap(const Quad& a, const Quad& b);

// The located, unread retail regions of a diagnostics scan: the proposals of the retail
// pass and of its recovery attempts from which no read was made (`reads`: the retail reads
// kept), as regions of unknown format.
std::vector<Read> unread_regions(const Result& result, const std::vector<Read>& reads);

// Copies found add-ons onto matching reads; with policy 2 drops EAN/UPC reads without one.
void apply_supplement_policy(std::vector<Read>& barcodes, std::vector<Read>& regions, uint8_t policy,
                             bool diagnostics);

// Drops duplicate reads (same content, overlapping polygons), keeping the first.
std::vector<Read> distinct(std::vector<Read> entries);

// Drops every UPC-E read that is a piece of an EAN-13 or UPC-A read: its six data digits
// are that read's left-half digits and their bar fields share at least 0.65 of the
// smaller extent across and along the bars, or, whatever its digits, at least 0.65 of its
// extent across the bars lies in that read's and they share 0.65 of the smaller extent
// along them (barcode_multiformat::acceptance::bar_fields: the retail outline covers
// only about three quarters of the bars' height), in both cases only when that read's
// outline spans at least a quarter of the UPC-E's height square to the bars (a read on one
// or a few scan lines across a UPC-E's bars does not hold it). The multi-format pass can
// read that fragment on lines that miss the whole symbol the retail pass reads, or leave it
// through the bars' ends.
void drop_upce_fragments(std::vector<Read>& barcodes);

// Drops the regions that some barcode covers for at least 0.65 of the region's area.
void drop_covered_regions(std::vector<Read>& regions, const std::vector<Read>& barcodes);

// Drops every Aztec read of three digits 000 to 255 (what a rune carries) whose centre lies
// inside another read of another format or inside a larger Aztec read: the bullseye of a
// MaxiCode or an Aztec symbol, or a finder-like spot of a QR Code, can pass the rune's
// weak test, and a rune is never printed inside another symbol.
void drop_nested_runes(std::vector<Read>& barcodes);

// One place, one text, across formats: among reads whose polygons overlap by more than
// half of the smaller one and whose texts differ (an "EAN13" text is the same as the
// "UPCA" text it holds after its leading 0), a read stays only when its support exceeds
// the sum of its rivals'; when no read outweighs its rivals together, none of them stays.
// A UPC-E read and an EAN-13 or UPC-A read are at one place when their bar fields share
// more than half of the smaller extent across and along the bars. Other reads keep their
// order.
void settle_places(std::vector<Read>& barcodes);

// Moves every coordinate of each read's polygon beyond [0, width] × [0, height] onto the
// frame edge. Run after the merge steps, which compare the outlines as the engines drew
// them (a cut symbol's reads still overlap there); a host gets outlines in the frame.
void hold_outlines_in_frame(std::vector<Read>& barcodes, uint64_t width, uint64_t height);

}  // namespace dravik::formats
