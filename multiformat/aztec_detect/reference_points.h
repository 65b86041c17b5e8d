// The fixed pattern of a full-range Aztec symbol as a list of module centres with
// their expected colours: the 9 × 9 bullseye core and the reference lines every 16
// modules from the centre. One list per size, built once per process on first use.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace barcode_multiformat::aztec_detect::reference_points {

// A module centre in grid coordinates (column + 0.5, row + 0.5) and its expected colour.
struct ReferencePoint {
  float u = 0.0f;
  float v = 0.0f;
  bool dark = false;
};

// Entries of GRIDS: entry n / 2 serves size n (up to 151).
inline constexpr size_t kGridCount = 76;
inline constexpr uint64_t kMaxGridSize = 151;

// One one-time entry: the size it was built for and its points.
struct Grid {
  std::once_flag built;
  uint64_t n = 0;
  std::vector<ReferencePoint> points;
};
struct Grids {
  std::array<Grid, kGridCount> entries;
};
// The process-wide entries (never destroyed).
Grids& GRIDS();

// Whether n is the size of a full-range symbol (19, 23, 27, 31, 37, … 151).
bool is_full_range_size(uint64_t n);

// The points of size n in row order (bullseye core, then the reference lines from
// Chebyshev distance 8 on, crossings dark).
std::vector<ReferencePoint> build(uint64_t n);

// The cached points of a full-range size n; nothing for any other size.
const std::vector<ReferencePoint>* points(uint64_t n);

}  // namespace barcode_multiformat::aztec_detect::reference_points
