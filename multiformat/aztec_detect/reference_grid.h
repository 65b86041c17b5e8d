// The last stage of the Aztec detector for one bullseye centre: readings of large
// full-range symbols that sampled but did not decode are scored against the symbol's
// fixed pattern (bullseye core and reference lines), and the best are refined by
// moving the map's corners until the pattern fits. Also the oriented copy of a
// sampled grid that every reading uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::aztec_detect {

// The n × n grid turned into canonical orientation: output (row, column) takes the
// input cell reached by transposing when `mirrored`, then `rotation` quarter turns
// (c, r) ← (n − 1 − r, c). A grid whose orientation marks hold under (rotation,
// mirrored) reads canonically after this copy.
std::vector<uint8_t> oriented_grid(std::span<const uint8_t> grid, size_t n, unsigned rotation, bool mirrored);

}  // namespace barcode_multiformat::aztec_detect
