// Upscale and sharpen: doubles an 8-bit image both ways (bilinear) and sharpens it by
// unsharp masking with a 19-tap Gaussian (σ = 3 output pixels), channel by channel, so
// that the thin bars of a small symbol gain resolution and edge contrast.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::enhance {

// Largest doubled image (pixels).
inline constexpr uint64_t kMaxPixels = 2'000'000;

// Owns its three buffers, reused across calls.
class UpscaleSharpen {
 public:
  // The 2W × 2H result with the source's channels (valid until the next call), or
  // `OutputShape` or `Allocation`.
  sampling::Result<std::span<const uint8_t>> process(const sampling::ImageView& image);
  // The output buffer of the last call (empty before the first).
  const std::vector<uint8_t>& output() const { return output_; }

 private:
  std::vector<uint8_t> upscaled_;
  std::vector<double> rows_;
  std::vector<uint8_t> output_;
  std::vector<double> line_;  // one row of vertical blur sums
};

}  // namespace barcode_research_core::enhance
