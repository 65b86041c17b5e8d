/*
 * Lists the module centres whose colour is fixed in a full-range symbol of a given size. A request
 * is first checked against the sizes of the 32 layer counts. It then goes to a shared table slot
 * that is filled once, on first use, and lives until the program ends.
 */
#include "multiformat/aztec_detect/reference_points.h"

#include <algorithm>
#include <string>

#include "common/error.h"

namespace barcode_multiformat::aztec_detect::reference_points {

namespace {

// Spacing of the reference lines; the core radius (in modules) that carries points;
// the first distance on which the lines carry points (outside the mode-message ring).
constexpr int64_t kLineSpacing = 16;
constexpr int64_t kCoreReach = 5;
constexpr int64_t kFirstLineDistance = 8;

bool multiple(int64_t v) { return v % kLineSpacing == 0; }

}  // namespace

Grids& GRIDS() {
  static Grids* const grids = new Grids();
  return *grids;
}

// The inner division drops its remainder: 1 layer gives 19, 5 give 20 + 15 + 2 = 37, and 32 give
// 151. These sizes are all odd, so n / 2 is a different table index for each.
bool is_full_range_size(uint64_t n) {
  for (uint64_t layers = 1; layers <= 32; ++layers)
    if (4 * layers + 15 + 2 * ((2 * layers + 6) / 15) == n) return true;
  return false;
}

// For n = 19 the centre is h = 9, with 81 core points and 8 more on the axes at distances 8 and 9.
// Distances 5 to 7 give none.
std::vector<ReferencePoint> build(uint64_t n) {
  std::vector<ReferencePoint> out;
  const int64_t size = static_cast<int64_t>(n);
  const int64_t h = (size - 1) / 2;
  for (int64_t j = 0; j < size; ++j) {
    for (int64_t k = 0; k < size; ++k) {
      const int64_t dy = j - h, dx = k - h;
      const int64_t d = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
      bool point = false, dark = false;
      if (d < kCoreReach) {
        point = true;
        dark = d % 2 == 0;
      } else if (d >= kFirstLineDistance) {
        if (multiple(dy)) {
          point = true;
          dark = multiple(dx) || dx % 2 == 0;
        } else if (multiple(dx)) {
          point = true;
          dark = dy % 2 == 0;
        }
      }
      if (point) out.push_back({static_cast<float>(k) + 0.5f, static_cast<float>(j) + 0.5f, dark});
    }
  }
  return out;
}

const std::vector<ReferencePoint>* points(uint64_t n) {
  if (!is_full_range_size(n)) return nullptr;
  Grid& grid = GRIDS().entries[n / 2];
  std::call_once(grid.built, [&] {
    grid.n = n;
    grid.points = build(n);
  });
  if (grid.n != n) dravik::internal_error("aztec: reference grid of size " + std::to_string(grid.n) +
                                          " asked for size " + std::to_string(n));
  return &grid.points;
}

}  // namespace barcode_multiformat::aztec_detect::reference_points
