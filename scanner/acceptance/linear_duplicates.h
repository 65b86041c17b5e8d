// The linear duplicates, two rules over the image: the fragment merge (duplicate reads of
// one linear symbol are dropped, and two reads that are parallel bands of one symbol are
// joined into one read whose polygon spans both, when the image shows the bars running on
// between them) and the same-symbol join (the reads of one symbol that the merge leaves
// apart). Both look at the image through Evidence, under one budget of samples each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scanner/acceptance/read.h"
#include "scanner/scanner.h"

namespace dravik::acceptance {

// Image access with a budget of samples, shared by all fragment tests of one merge.
struct Evidence {
  const uint8_t* pixels = nullptr;
  uint64_t length = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;
  uint64_t stride = 0;
  uint64_t budget = 0;  // remaining samples

  // The bar mask of 64 nearest-pixel samples from `from` to `to` (bit i set when sample
  // i is darker than the middle of the range). Nothing when the budget is spent, a
  // sample falls outside the image or the range is below 24 grey levels.
  std::optional<uint64_t> profile(barcode_research_core::Point from, barcode_research_core::Point to);
};

// True for a read with non-empty text of one of the linear formats merged here.
bool mergeable(const Read& read);

// Drops duplicates and joins fragments among reads; a list without two mergeable reads of
// equal text and format comes back unchanged.
std::vector<Read> merge_fragments(std::vector<Read> barcodes, const Image& image);

// Joins the reads of one linear symbol that duplicate removal and the fragment join leave
// apart: bands of one bar field split by glare, shade, a bend or a crease, reads crossing
// at a small angle, or strips of a symbol that noise broke on the lines between them. Two
// reads of one identity and of a linear format are one symbol when their polygons
// overlap; or when their bars line up (parallel axes, both ends along the axis in the same
// place: the same bars, shifted across them) and the image shows the bar pattern running
// on from one to the other, also across a band of even shade darker than the bars' middle
// grey or of another grey than their ground; or when both lie in one of the localized bar
// fields `fields`, span the same bars along the first one's axis and the bar pattern runs
// on between them. Each profile stepped across differs little from the one before, so a
// curved or tilted symbol passes, while a blank gap between two labels does not, nor do
// two symbols side by side. Each
// group is reported once: its read of highest support (the earliest among equals), keeping
// its own support, with the smallest polygon in that read's orientation that holds the
// whole group (its own polygon when that already holds them), kept in the frame unless it
// outlines a symbol cut by the frame edge. Other reads are unchanged; reads come back in
// order of support, highest first. A list without two linear reads of equal text and
// format comes back unchanged.
std::vector<Read> join_same_symbol(std::vector<Read> reads, std::span<const Quad> fields, const Image& image);

}  // namespace dravik::acceptance
