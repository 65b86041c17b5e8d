#include "multiformat/aztec_detect/reference_grid.h"

#include "common/error.h"

namespace barcode_multiformat::aztec_detect {

std::vector<uint8_t> oriented_grid(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored) {
  if (grid.size() != n * n) dravik::internal_error("aztec: oriented grid of the wrong length");
  std::vector<uint8_t> out(n * n);
  for (size_t row = 0; row < n; ++row) {
    for (size_t column = 0; column < n; ++column) {
      size_t c = mirrored ? row : column;
      size_t r = mirrored ? column : row;
      for (unsigned q = 0; q < rotation; ++q) {
        const size_t nc = n - 1 - r;
        r = c;
        c = nc;
      }
      out[row * n + column] = grid[r * n + c];
    }
  }
  return out;
}

}  // namespace barcode_multiformat::aztec_detect
