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

// Items 0, 1, 2, … each listed in one cell of a grid, each cell a list linked through
// the items: a grid whose storage, once grown, serves every later frame no larger.
class CellLists {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // `cells` empty cells and no items.
  void reset(size_t cells);
  // Lists the next item (the count of items so far) in `cell`.
  void append(size_t cell);
  // Moves `item` from cell `from` to cell `to`.
  void move(size_t item, size_t from, size_t to);
  // The first item of `cell` and the item after `item` in its cell (kNone past the last).
  size_t first(size_t cell) const { return head_[cell]; }
  size_t next(size_t item) const { return next_[item]; }

 private:
  std::vector<size_t> head_;  // per cell
  std::vector<size_t> next_;  // per item
};

class Index {
 public:
  // An empty index over a 1 × 1 frame.
  Index() { reset(1, 1); }
  // An empty index over a width × height frame (at least one cell each way).
  Index(uint64_t width, uint64_t height) { reset(width, height); }

  // Empties the index and sets it over a width × height frame, keeping its storage.
  void reset(uint64_t width, uint64_t height);

  // Merges a hit into the lowest-indexed centre closer than `radius`, or appends a
  // new centre of count 1. Returns how many listed centres it looked at.
  uint64_t insert(float x, float y, float module, float radius);

  const std::vector<BullseyeCentre>& centres() const { return centres_; }

 private:
  size_t column_of(float v) const;
  size_t row_of(float v) const;
  size_t cell(float x, float y) const { return row_of(y) * columns_ + column_of(x); }

  std::vector<BullseyeCentre> centres_;
  CellLists cells_;  // row-major, indices into centres_
  size_t columns_ = 1;
  size_t rows_ = 1;
};

}  // namespace center_index
}  // namespace barcode_multiformat::aztec_detect
