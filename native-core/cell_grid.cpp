/*
 * Picks a whole-number step that brings the longer image side within the limit, then builds a grey
 * copy by taking one pixel per step, without averaging. The grid passed to reduce must come from
 * the same image, since its size bounds the reads.
 */
#include "native-core/cell_grid.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::cell_grid {

namespace {
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }
}  // namespace

Grid grid_of(const sampling::ImageView& image) {
  Grid g;
  g.scale = std::max<uint64_t>(1, ceil_div(std::max(image.width, image.height), kMaxReducedSide));
  // Rounding up keeps samples inside the image: width 10 at step 4 gives 3 columns, read at 0, 4
  // and 8.
  g.width = ceil_div(image.width, g.scale);
  g.height = ceil_div(image.height, g.scale);
  g.columns = ceil_div(g.width, kCellSide);
  g.rows = ceil_div(g.height, kCellSide);
  return g;
}

bool reduce(const sampling::ImageView& image, const Grid& grid, std::vector<uint8_t>& grey) {
  const auto count = dravik::numeric::checked_mul(grid.width, grid.height);
  if (!count || !dravik::try_resize(grey, *count)) return false;
  for (uint64_t y = 0; y < grid.height; ++y) {
    const uint8_t* row = image.data + y * grid.scale * image.stride;
    uint8_t* out = grey.data() + y * grid.width;
    if (image.channels == 1) {
      for (uint64_t x = 0; x < grid.width; ++x) out[x] = row[x * grid.scale];
    } else {
      for (uint64_t x = 0; x < grid.width; ++x) {
        const uint8_t* p = row + x * grid.scale * image.channels;
        // The weights add up to 256, so 255 in all three channels stays 255.
        out[x] = static_cast<uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
      }
    }
  }
  return true;
}

}  // namespace barcode_research_core::cell_grid
