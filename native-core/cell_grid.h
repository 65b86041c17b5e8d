// The reduced grey image and 8 × 8 cell grid shared by the oriented and the transition
// localizers: both analyse a point-sampled reduction of at most 1536 pixels a side.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::cell_grid {

// The sizes of one analysis: scale s, reduced width and height, cells across and down.
struct Grid {
  uint64_t scale = 1;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t columns = 0;
  uint64_t rows = 0;
};

inline constexpr uint64_t kMaxReducedSide = 1536;
inline constexpr uint64_t kCellSide = 8;

// Sizes of the reduction of a non-empty image.
Grid grid_of(const sampling::ImageView& image);

// Fills `grey` (grid.width × grid.height bytes) with the source pixel at (x · s, y · s):
// a one-channel byte, else (77 R + 150 G + 29 B) >> 8. False when the buffer cannot be had.
bool reduce(const sampling::ImageView& image, const Grid& grid, std::vector<uint8_t>& grey);

}  // namespace barcode_research_core::cell_grid
