// Half-size grey image: each output pixel the rounded mean of a 2 × 2 block of grey
// values, an odd last column or row averaged with itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::pyramid {

struct HalfImage {
  std::vector<uint8_t> data;
  uint64_t width = 0;   // of the last successful reduction
  uint64_t height = 0;

  // The half image bytes, or `Dimensions` (size overflow) or `Allocation`; on failure
  // the previous half image is kept.
  sampling::Result<std::span<const uint8_t>> reduce(const sampling::ImageView& image);
};

}  // namespace barcode_research_core::pyramid
