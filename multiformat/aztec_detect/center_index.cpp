/*
 * Merges nearby bullseye hits into running-mean centres, searching only the grid cells that a
 * hit's radius touches. Index holds the centres and CellLists links their indices per cell, so
 * item i is centres_[i] and both must grow together. A centre that drifts into another cell is
 * relisted there, or later searches could miss it.
 */
#include "multiformat/aztec_detect/center_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.h"

namespace barcode_multiformat::aztec_detect::center_index {

namespace {

// Rounds up and gives at least one cell, so cells - 1 in cell_of cannot wrap: 100 gives 4, 0 gives
// 1.
size_t cells_for(uint64_t extent) {
  const uint64_t n = extent / kCellSize + (extent % kCellSize != 0 ? 1 : 0);
  return static_cast<size_t>(std::max<uint64_t>(n, 1));
}

// The cell coordinate of v: truncated, saturated, clamped to the last cell.
size_t cell_of(float v, size_t cells) {
  const uint64_t u = dravik::numeric::to_index_saturating(std::max(v, 0.0f));
  return static_cast<size_t>(std::min<uint64_t>(u / kCellSize, cells - 1));
}

}  // namespace

void CellLists::reset(size_t cells) {
  head_.assign(cells, kNone);
  next_.clear();
}

void CellLists::append(size_t cell) {
  // New items go to the front, so lists are not in index order and insert has to compare indices.
  next_.push_back(head_[cell]);
  head_[cell] = next_.size() - 1;
}

void CellLists::move(size_t item, size_t from, size_t to) {
  // `item` must be listed in `from`, or the walk runs past the list's end.
  size_t* link = &head_[from];
  while (*link != item) link = &next_[*link];
  *link = next_[item];
  next_[item] = head_[to];
  head_[to] = item;
}

void Index::reset(uint64_t width, uint64_t height) {
  columns_ = cells_for(width);
  rows_ = cells_for(height);
  centres_.clear();
  cells_.reset(columns_ * rows_);
}

size_t Index::column_of(float v) const { return cell_of(v, columns_); }
size_t Index::row_of(float v) const { return cell_of(v, rows_); }

uint64_t Index::insert(float x, float y, float module, float radius) {
  const size_t c0 = column_of(x - radius), c1 = column_of(x + radius);
  const size_t r0 = row_of(y - radius), r1 = row_of(y + radius);
  size_t best = std::numeric_limits<size_t>::max();
  uint64_t looked = 0;
  for (size_t r = r0; r <= r1; ++r) {
    for (size_t c = c0; c <= c1; ++c) {
      for (size_t i = cells_.first(r * columns_ + c); i != CellLists::kNone; i = cells_.next(i)) {
        ++looked;
        const BullseyeCentre& b = centres_[i];
        // hypot is at least each coordinate's distance: a centre as far along either
        // axis is out of reach without computing it.
        if (i < best && std::fabs(b.x - x) < radius && std::fabs(b.y - y) < radius &&
            std::hypot(b.x - x, b.y - y) < radius)
          best = i;
      }
    }
  }
  if (best == std::numeric_limits<size_t>::max()) {
    centres_.push_back(BullseyeCentre{1, x, y, module});
    cells_.append(cell(x, y));
    return looked;
  }
  BullseyeCentre& b = centres_[best];
  const size_t old_cell = cell(b.x, b.y);
  const float n = static_cast<float>(b.count);
  // The old mean weighs as many hits as it holds: three at x = 10 and a new one at 14 give (14 +
  // 30) / 4 = 11.
  b.x = (x + n * b.x) / (n + 1.0f);
  b.y = (y + n * b.y) / (n + 1.0f);
  b.module = (module + n * b.module) / (n + 1.0f);
  dravik::numeric::saturating_increment(b.count);
  const size_t new_cell = cell(b.x, b.y);
  if (new_cell != old_cell) cells_.move(best, old_cell, new_cell);
  return looked;
}

}  // namespace barcode_multiformat::aztec_detect::center_index
