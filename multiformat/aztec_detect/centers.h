// Aztec bullseye centres in one binary image: rows are scanned for seven nearly equal
// runs around a dark one, each hit is confirmed by a cross walk down its column and
// again along its row, hits are merged into centres, and the centres that lack the
// ring structure along the diagonals are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/center_index.h"
#include "multiformat/binarization.h"

namespace barcode_multiformat::aztec_detect {

// Outcome of one cross walk: the middle of the centre run along the walked axis and
// the mean of the seven runs.
struct CrossResult {
  bool found = false;
  float centre = 0.0f;
  float module = 0.0f;
};

// Rows scanned per frame at most (the row step is height / this, at least 1).
inline constexpr uint64_t kRowsPerFrame = 600;

// The bullseye centres of `image` (width × height bytes, 1 dark), most hits first.
// `runs`, when given, holds transition offsets of some rows (any row it lacks is
// computed from the image).
std::vector<BullseyeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* runs);

// The seven-run bullseye profile through the dark pixel (column, row): down the
// column when `vertical`, else along the row; no run may exceed ceil(2.9 × module).
CrossResult cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, float module,
                  uint64_t row, bool vertical);

// The column-confirmed centres followed by each row-confirmed centre that does not
// repeat one already listed (closer than 0.2 of its module, module within 5 %).
std::vector<BullseyeCentre> merge_centres(std::span<const BullseyeCentre> by_column,
                                          std::span<const BullseyeCentre> by_row, uint64_t width, uint64_t height);

// Whether all four diagonals from the centre cross at least `min_changes` ring edges
// within 29 quarter-module steps.
bool has_oblique_rings(std::span<const uint8_t> image, uint64_t width, uint64_t height, const BullseyeCentre& centre,
                       unsigned min_changes);

}  // namespace barcode_multiformat::aztec_detect
