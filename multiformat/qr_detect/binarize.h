// Binary images of a whole grey frame for the matrix detectors: one Otsu threshold for
// the frame (global), or each pixel against the mean of the 33 × 33 square around it
// (local). 1 = dark, 0 = light, one byte a pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::qr_detect {

// Half side of the local window (the window is 2 × 16 + 1 pixels square).
inline constexpr uint64_t kLocalRadius = 16;
// A pixel is dark in the local image when it lies more than this below its window's mean.
inline constexpr uint32_t kLocalOffset = 5;

// The binary image of `grey` (row-major, width × height bytes). Global: one byte per
// grey byte, dark at or below the frame's Otsu threshold. Local: width × height bytes,
// dark when (pixel + 5) × window area < window sum. Width or height 0 gives an empty image.
std::vector<uint8_t> binarize(std::span<const uint8_t> grey, uint64_t width, uint64_t height, bool local);

// The local image's column and prefix sums, reused by every frame of a caller.
struct LocalSums {
  std::vector<uint32_t> columns;
  std::vector<uint32_t> prefix;
};

// The local image of `grey` into `out` (width × height bytes, each one written), with the
// caller's sums. Width or height 0 writes nothing.
void binarize_local_into(std::span<const uint8_t> grey, uint64_t width, uint64_t height, std::span<uint8_t> out,
                         LocalSums& sums);

}  // namespace barcode_multiformat::qr_detect
