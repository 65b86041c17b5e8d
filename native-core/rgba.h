// An RGBA copy of an image of 1, 3 or 4 channels (alpha 255 where the source has none).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::rgba {

struct RgbaImage {
  std::vector<uint8_t> data;
  uint64_t width = 0;   // 0 before any and after a failed preparation
  uint64_t height = 0;

  // The 4 × w × h RGBA bytes, or `OutputShape` (size) or `Allocation`.
  sampling::Result<std::span<const uint8_t>> prepare(const sampling::ImageView& image);
};

}  // namespace barcode_research_core::rgba
