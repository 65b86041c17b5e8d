// Perspective crops of a captured grey frame: the host captures a frame, chooses a
// projective map from output pixels to source coordinates, and resamples a rectangular
// crop through it with bilinear interpolation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace barcode_multiformat::rectify {

// Largest crop, in pixels.
inline constexpr uint64_t kMaxCropPixels = 33'554'432;
// Value of crop pixels that map outside the source.
inline constexpr uint8_t kOutsideValue = 255;

struct Source {
  std::vector<uint8_t> pixels;  // row-major, width × height bytes
  uint64_t width = 0;
  uint64_t height = 0;
  // The coefficients a, b, c, d, e, f, g, h of the map from output (X, Y) to source:
  // x = (a X + b Y + c) / (g X + h Y + 1), y = (d X + e Y + f) / (g X + h Y + 1).
  // One array, because hosts write them as eight consecutive doubles.
  std::array<double, 8> coefficients{};

  // Resamples the source into `out` at width × height pixels (pixel centres at x + 0.5,
  // y + 0.5). False, with `out` untouched, for an empty or oversized request, an empty
  // source or a non-finite coefficient.
  bool sample(std::vector<uint8_t>& out, uint64_t width_out, uint64_t height_out) const;
};

}  // namespace barcode_multiformat::rectify
