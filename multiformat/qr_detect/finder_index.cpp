/*
 * Merges row hits into running-mean candidates while a uniform grid spares comparing a new hit
 * with candidates far away. A candidate's position in candidates_ is its identity in heads_, next_
 * and previous_, so these lists grow together. An insertion either appends and links a candidate
 * or moves a matching one, relinking it when its mean crosses into another cell.
 */
#include "multiformat/qr_detect/finder_index.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"

namespace barcode_multiformat::qr_detect::finder_index {

Index::Index(uint64_t width, uint64_t height) { reset(width, height); }

void Index::reset(uint64_t width, uint64_t height) {
  // Rounds up, so 100 pixels give 4 columns; at least one cell remains for a zero side, which
  // keeps columns_ - 1 from wrapping.
  columns_ = std::max<uint64_t>(1, (width + kCellSize - 1) / kCellSize);
  rows_ = std::max<uint64_t>(1, (height + kCellSize - 1) / kCellSize);
  candidates_.clear();
  next_.clear();
  previous_.clear();
  heads_.assign(columns_ * rows_, kNone);
}

void Index::link(uint64_t cell, uint32_t k) {
  next_[k] = heads_[cell];
  previous_[k] = kNone;
  if (heads_[cell] != kNone) previous_[heads_[cell]] = k;
  heads_[cell] = k;
}

void Index::unlink(uint64_t cell, uint32_t k) {
  // Without a predecessor, k is its cell's head, so the head itself must move on.
  if (previous_[k] != kNone) {
    next_[previous_[k]] = next_[k];
  } else {
    heads_[cell] = next_[k];
  }
  if (next_[k] != kNone) previous_[next_[k]] = previous_[k];
}

uint64_t Index::column_of(float x) const {
  // Coordinates off the frame clamp to the edge cells, keeping the search rectangle inside heads_.
  return std::min(dravik::numeric::to_index_saturating(std::floor(std::max(0.0f, x))) / kCellSize, columns_ - 1);
}

uint64_t Index::row_of(float y) const {
  return std::min(dravik::numeric::to_index_saturating(std::floor(std::max(0.0f, y))) / kCellSize, rows_ - 1);
}

uint64_t Index::cell_of(float x, float y) const { return row_of(y) * columns_ + column_of(x); }

void Index::insert(float x, float y, float m) {
  const float radius = 2.0f * m;
  auto matches = [&](const FinderCandidate& c) {
    const float ratio = c.module / m;
    return std::fabs(x - c.x) < radius && std::fabs(y - c.y) < radius && ratio > 0.4f && ratio < 2.5f;
  };

  const uint64_t c0 = column_of(x - radius), c1 = column_of(x + radius);
  const uint64_t r0 = row_of(y - radius), r1 = row_of(y + radius);
  const uint64_t searched = (c1 - c0 + 1) * (r1 - r0 + 1);
  std::optional<size_t> found;
  // Both branches yield the lowest matching position; cell lists are unordered, so the cell search
  // cannot stop at its first match.
  if (candidates_.size() > searched) {
    for (uint64_t r = r0; r <= r1; ++r) {
      for (uint64_t c = c0; c <= c1; ++c) {
        for (uint32_t k = heads_[r * columns_ + c]; k != kNone; k = next_[k]) {
          if ((!found || k < *found) && matches(candidates_[k])) found = k;
        }
      }
    }
  } else {
    for (size_t k = 0; k < candidates_.size(); ++k) {
      if (matches(candidates_[k])) {
        found = k;
        break;
      }
    }
  }

  if (!found) {
    candidates_.push_back({1, std::nullopt, x, y, m});
    next_.push_back(kNone);
    previous_.push_back(kNone);
    link(cell_of(x, y), static_cast<uint32_t>(candidates_.size() - 1));
    return;
  }
  FinderCandidate& c = candidates_[*found];
  // Taken before the means move, because unlink must repair the list that holds the candidate now.
  const uint64_t old_cell = cell_of(c.x, c.y);
  const float n = static_cast<float>(c.count);
  // A candidate at 10 with count 2 moves to 11 for a hit at 13.
  c.x = (n * c.x + x) / (n + 1.0f);
  c.y = (n * c.y + y) / (n + 1.0f);
  c.module = (n * c.module + m) / (n + 1.0f);
  c.count = dravik::numeric::saturating_add(c.count, 1);
  const uint64_t new_cell = cell_of(c.x, c.y);
  if (new_cell != old_cell) {
    unlink(old_cell, static_cast<uint32_t>(*found));
    link(new_cell, static_cast<uint32_t>(*found));
  }
}

}  // namespace barcode_multiformat::qr_detect::finder_index
