// Perspective warp: resamples an 8-bit image through a 3 × 3 projective matrix into a
// crop of a requested size, bilinear with replicated edges, rounded to bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::warp {

// Largest crop (pixels) a warp produces.
inline constexpr uint64_t kMaxPixels = 8'000'000;

// Owns the crop, reused across calls. The matrix maps output pixel coordinates (pixel
// centres at + 0.5) to input pixel coordinates.
class Warper {
 public:
  // The crop with every channel of the source (valid until the next warp), or
  // `OutputShape`, `Geometry` or `Allocation`.
  sampling::Result<std::span<const uint8_t>> warp_inner(const sampling::ImageView& image,
                                                        const std::array<double, 9>& matrix, uint64_t width,
                                                        uint64_t height);
  // As warp_inner, then reduced to one grey channel: (306 R + 601 G + 117 B + 512) >> 10.
  sampling::Result<std::span<const uint8_t>> warp_luminance(const sampling::ImageView& image,
                                                            const std::array<double, 9>& matrix, uint64_t width,
                                                            uint64_t height);

  std::vector<uint8_t> crop;
  uint64_t length = 0;  // valid bytes of the last result
};

}  // namespace barcode_research_core::warp
