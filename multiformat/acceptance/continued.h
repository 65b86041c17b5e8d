// Reads whose bars go on in the frame beyond one of their ends: pieces of a longer symbol
// that a format without a check character lets through as whole reads, and UPC-E reads
// that are the left half of an EAN-13 or UPC-A.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Whether the bars of an ITF, Code 39 or UPC-E detection go on beyond one of its ends in
// the frame: the read is then a piece of a longer symbol. These formats carry no check
// character, so a line that meets only part of a symbol (an oblique line entering through
// the bars' top or bottom edge, or a wide space taken for a quiet zone) can read that part
// as a whole symbol. Along three lines parallel to the read's axis (at a quarter, half and
// three quarters of its height), the outer edge of the last bar at each end is found, and
// the end counts as continued when the light gap beyond that edge, up to a sample darker
// than the middle of the read's own bar and space levels, is at most 5 modules wide (a
// whole symbol's quiet zone is wider: 10 modules where printed to the symbologies' rules,
// at least the 7 or 5 narrow elements the line readers ask for). A read continues
// when two of the three lines agree at one end. The module is the read's length over the
// modules its text needs at a wide-to-narrow ratio of 3 (the largest count, so the
// smallest module and the narrowest gap). An ITF end also counts as continued on a line
// where the light gap is at most 40 modules wide and the bars beyond it are the rest of
// the symbol (linear::itf_gap_in_symbol): a band or glare across a symbol, read as light,
// leaves the piece before it with a stop-like start of the next pair and a quiet zone. An
// ITF end also counts as continued on a line where the read's own runs there end in a stop
// pattern whose first bar is no wide bar of the read (linear::itf_stop_begins_pair): the
// band left a sliver of a pair's wide bar after its first narrow bar and space.
// A UPC-E detection continues when, on two of the three lines, followed on for a right
// half's length beyond both ends, the runs hold a UPC-E of its six data digits, read either
// way, whose bars go on after the light past its end guard as right-hand digits of its
// module (linear::upce_piece_at, the line reader's own test): it is then the start guard,
// left half and centre guard of an EAN-13 or UPC-A. Lines at a slant to the bars that leave
// them right after an EAN-13's centre guard, through the bars' ends or the frame's edge,
// read that piece with light after it; the lines across the bars show the right half. A
// UPC-E followed by a rule, a box border, text or another symbol does not continue.
// Other formats, reads with too little contrast, and polygons that are not finite or too
// small to measure give false. Samples outside the frame are not dark: a symbol cut by the
// frame edge keeps its read.
bool continued(const Detection& d, std::span<const uint8_t> grey, uint64_t width, uint64_t height);

// Drops every detection for which `continued` holds. Other detections keep their order.
void drop_continued(std::vector<Detection>& detections, std::span<const uint8_t> grey, uint64_t width,
                    uint64_t height);

}  // namespace barcode_multiformat::acceptance
