// Merging of bullseye hits into centres: each confirmed hit joins the earliest centre
// within its radius (its position and module become running means) or starts a new
// one. A grid of 32-pixel cells keeps every merge local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barcode_multiformat::aztec_detect {

// One merged centre: the hits merged into it, the middle of its centre module in
// pixel coordinates, and its module size in pixels.
struct BullseyeCentre {
  uint64_t count = 0;
  float x = 0.0f;
  float y = 0.0f;
  float module = 0.0f;
};

namespace center_index {

// Side of one grid cell in pixels.
inline constexpr uint64_t kCellSize = 32;

class Index {
 public:
  // An empty index over a width × height frame (at least one cell each way).
  Index(uint64_t width, uint64_t height);

  // Merges a hit into the lowest-indexed centre closer than `radius`, or appends a
  // new centre of count 1. Returns how many listed centres it looked at.
  uint64_t insert(float x, float y, float module, float radius);

  const std::vector<BullseyeCentre>& centres() const { return centres_; }

 private:
  size_t column_of(float v) const;
  size_t row_of(float v) const;
  std::vector<size_t>& cell(float x, float y) { return cells_[row_of(y) * columns_ + column_of(x)]; }

  std::vector<BullseyeCentre> centres_;
  std::vector<std::vector<size_t>> cells_;  // row-major, indices into centres_
  size_t columns_ = 1;
  size_t rows_ = 1;
};

}  // namespace center_index
}  // namespace barcode_multiformat::aztec_detect
