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

// What the row scans of one frame carry from image to image: the merging work still
// allowed, whether it ran out, and the work list of transition offsets for the rows the
// image cache lacks (a frame of very long rows then allocates it once). Each confirmed
// hit spends one unit of work and one more per listed centre its merge looks at. An
// image of bullseye-like texture everywhere (a fine checkerboard) confirms a hit at
// nearly every pixel, each a centre of its own, and each merge then looks at hundreds of
// centres in its cells: the scans stop where the allowance runs out and say so.
struct RowScan {
  uint64_t merge_work_left = 0;
  bool exhausted = false;
  std::vector<uint64_t> offsets;
};

// The storage of one image's centres while they are merged and kept, reused from image
// to image and scan to scan (it carries nothing from one to the next).
struct CentreScratch {
  center_index::Index by_column, by_row;
  center_index::CellLists repeats;
  std::vector<BullseyeCentre> merged, sorting;
};

// The bullseye centres of `image` (width × height bytes, 1 dark), most hits first.
// `runs`, when given, holds transition offsets of some rows (any row it lacks is
// computed from the image). With `scan`, the scan ends (setting `exhausted`) at a hit
// that finds no merging work left.
std::vector<BullseyeCentre> centers_with_rows(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                              const binarization::RunCache* runs, RowScan* scan = nullptr);
// The same into `kept`, in the caller's storage.
void centers_with_rows_into(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                            const binarization::RunCache* runs, RowScan* scan, CentreScratch& scratch,
                            std::vector<BullseyeCentre>& kept);

// The seven-run bullseye profile through the dark pixel (column, row): down the
// column when `vertical`, else along the row; no run may exceed ceil(2.9 × module).
CrossResult cross(std::span<const uint8_t> image, uint64_t width, uint64_t height, uint64_t column, float module,
                  uint64_t row, bool vertical);

// The column-confirmed centres followed by each row-confirmed centre that does not
// repeat one already listed (closer than 0.2 of its module, module within 5 %).
std::vector<BullseyeCentre> merge_centres(std::span<const BullseyeCentre> by_column,
                                          std::span<const BullseyeCentre> by_row, uint64_t width, uint64_t height);
// The same into `merged`, the repeat search's grid in `cells`.
void merge_centres_into(std::span<const BullseyeCentre> by_column, std::span<const BullseyeCentre> by_row,
                        uint64_t width, uint64_t height, center_index::CellLists& cells,
                        std::vector<BullseyeCentre>& merged);

// Whether all four diagonals from the centre cross at least `min_changes` ring edges
// within 29 quarter-module steps.
bool has_oblique_rings(std::span<const uint8_t> image, uint64_t width, uint64_t height, const BullseyeCentre& centre,
                       unsigned min_changes);

}  // namespace barcode_multiformat::aztec_detect
