/*
 * Marks cells where the grey steps along one axis clearly outweigh those along the other, joins
 * neighbouring marks into connected components and keeps those with the proportions of a bar
 * field. The flags are computed once from the reduced image; detect then makes one pass over them
 * for each bar direction, refilling the work and closed buffers each time. Boxes from both passes
 * share one list, which is ranked and cut only at the end. The returned span points into that
 * list.
 */
#include "native-core/localize.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/reserve.h"
#include "native-core/cell_grid.h"

namespace barcode_research_core::localize {

namespace {

constexpr uint32_t kStrongStep = 23;

// Sets the two flags of every cell from its transition sums.
void flag_cells(const std::vector<uint8_t>& grey, const cell_grid::Grid& g, std::vector<uint8_t>& flags) {
  for (uint64_t j = 0; j < g.rows; ++j) {
    for (uint64_t i = 0; i < g.columns; ++i) {
      // Starting at 1 leaves out the image's first column and row, which have no left or upper
      // neighbour to subtract. A full cell sums 64 pixels, but one on those edges 56 and the
      // corner one 49, so the tests below scale with n.
      const uint64_t x0 = std::max<uint64_t>(8 * i, 1), y0 = std::max<uint64_t>(8 * j, 1);
      const uint64_t x1 = std::min<uint64_t>(8 * i + 8, g.width), y1 = std::min<uint64_t>(8 * j + 8, g.height);
      uint32_t h = 0, v = 0, strong_h = 0, strong_v = 0, n = 0;
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* row = grey.data() + y * g.width;
        const uint8_t* above = grey.data() + (y - 1) * g.width;
        for (uint64_t x = x0; x < x1; ++x) {
          const uint32_t dx = uint32_t(std::abs(int(row[x]) - int(row[x - 1])));
          const uint32_t dy = uint32_t(std::abs(int(row[x]) - int(above[x])));
          h += dx;
          v += dy;
          strong_h += dx > kStrongStep;
          strong_v += dy > kStrongStep;
          ++n;
        }
      }
      const uint64_t k = 2 * (j * g.columns + i);
      // With n = 64 this needs at least 11 strong steps (6 * 11 = 66), a mean step above 12 and
      // more than twice the sum of the other direction. That last condition keeps a cell from
      // carrying both flags.
      flags[k] = n > 0 && 6 * uint64_t(strong_h) >= n && h > 2 * uint64_t(v) && h > 12 * uint64_t(n);
      flags[k + 1] = n > 0 && 6 * uint64_t(strong_v) >= n && v > 2 * uint64_t(h) && v > 12 * uint64_t(n);
    }
  }
}

}  // namespace

sampling::Result<std::span<const TransitionBox>> Localizer::detect(const sampling::ImageView& image) {
  results_.clear();
  omitted = 0;
  limited = 0;
  const cell_grid::Grid g = cell_grid::grid_of(image);
  const uint64_t c = g.columns, r = g.rows;
  const auto cell_count = dravik::numeric::checked_mul(c, r);
  const auto flag_count = cell_count ? dravik::numeric::checked_mul(*cell_count, uint64_t(2)) : std::nullopt;
  if (!flag_count || !cell_grid::reduce(image, g, grey_) || !dravik::try_resize(flags_, *flag_count) ||
      !dravik::try_resize(work_, *cell_count) || !dravik::try_resize(closed_, *cell_count)) {
    return sampling::Error::Allocation;
  }
  flag_cells(grey_, g, flags_);

  const uint64_t scale8 = 8 * g.scale;
  for (int orientation = 0; orientation < 2; ++orientation) {
    const bool vertical = orientation == 0;
    for (uint64_t k = 0; k < *cell_count; ++k) work_[k] = flags_[2 * k + orientation];
    std::copy(work_.begin(), work_.end(), closed_.begin());
    // Close one-cell gaps along the symbol's length (across the bars).
    for (uint64_t j = 0; j < r; ++j) {
      for (uint64_t i = 0; i < c; ++i) {
        const uint64_t k = j * c + i;
        // Both neighbours must be marked, so 1 0 1 becomes 1 1 1 while 1 0 0 1 stays open.
        if (vertical ? (i >= 1 && i + 1 < c && work_[k - 1] && work_[k + 1])
                     : (j >= 1 && j + 1 < r && work_[k - c] && work_[k + c])) {
          closed_[k] = 1;
        }
      }
    }
    for (uint64_t seed = 0; seed < *cell_count; ++seed) {
      if (!closed_[seed]) continue;
      queue_.clear();
      queue_.push_back(seed);
      // A cell is cleared as it is queued, so it is counted once and cannot seed a second
      // component.
      closed_[seed] = 0;
      uint64_t min_col = seed % c, max_col = min_col, min_row = seed / c, max_row = min_row;
      for (size_t q = 0; q < queue_.size(); ++q) {
        const uint64_t k = queue_[q];
        const uint64_t i = k % c, j = k / c;
        min_col = std::min(min_col, i);
        max_col = std::max(max_col, i);
        min_row = std::min(min_row, j);
        max_row = std::max(max_row, j);
        const bool has[4] = {i > 0, i + 1 < c, j > 0, j + 1 < r};
        // On the grid's border some of these indexes wrap around; has is tested before any of them
        // is used.
        const uint64_t next[4] = {k - 1, k + 1, k - c, k + c};
        for (int n = 0; n < 4; ++n) {
          if (!has[n] || !closed_[next[n]]) continue;
          closed_[next[n]] = 0;
          queue_.push_back(next[n]);
        }
      }
      const uint64_t cells = queue_.size();
      const uint64_t span_x = max_col - min_col + 1, span_y = max_row - min_row + 1;
      const uint64_t across = vertical ? span_x : span_y, along = vertical ? span_y : span_x;
      // Written as products to stay in integers: across / along must lie between 1.2 and 25, and a
      // third of the rectangle must be filled. A component 12 across and 4 along passes with 16
      // cells.
      if (!(across >= 6 && along >= 2 && cells >= 6 && 5 * across >= 6 * along && 25 * along >= across &&
            3 * cells >= span_x * span_y)) {
        continue;
      }
      TransitionBox box;
      // The box is padded by one cell on each side and clamped to the image. Since max_col is
      // inclusive, + 2 covers its own end and the padding: columns 3 to 10 at scale 1 give x from
      // 16 to 96.
      box.x_min = double((min_col >= 1 ? min_col - 1 : 0) * scale8);
      box.y_min = double((min_row >= 1 ? min_row - 1 : 0) * scale8);
      box.x_max = double(std::min(image.width, (max_col + 2) * scale8));
      box.y_max = double(std::min(image.height, (max_row + 2) * scale8));
      box.density = double(cells) / double(span_x * span_y);
      results_.push_back(box);
    }
  }

  std::stable_sort(results_.begin(), results_.end(), [](const TransitionBox& a, const TransitionBox& b) {
    using dravik::numeric::total_cmp;
    // Swapped arguments sort density and then area in descending order; the position keys that
    // break ties ascend.
    if (int o = total_cmp(b.density, a.density)) return o < 0;
    const double area_a = (a.x_max - a.x_min) * (a.y_max - a.y_min);
    const double area_b = (b.x_max - b.x_min) * (b.y_max - b.y_min);
    if (int o = total_cmp(area_b, area_a)) return o < 0;
    if (int o = total_cmp(a.y_min, b.y_min)) return o < 0;
    return total_cmp(a.x_min, b.x_min) < 0;
  });
  if (results_.size() > kMaxResults) {
    omitted = results_.size() - kMaxResults;
    results_.resize(kMaxResults);
  }
  return std::span<const TransitionBox>(results_);
}

}  // namespace barcode_research_core::localize
