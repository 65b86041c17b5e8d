// The input tensor of a neural model: the image scaled into a size × size letterbox,
// bilinear, as three f32 planes B, G, R in [0, 1], the border filled with 114 / 255.
#pragma once

#include <cstdint>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::neural_input {

// One source column of the scaled image: left and right byte offsets in a row, fraction.
struct Column {
  uint64_t left = 0;
  uint64_t right = 0;
  double fraction = 0.0;
};

// Where the scaled image lies in the tensor.
struct Prepared {
  uint64_t size = 0;
  double scale = 0.0;
  uint64_t pad_x = 0;
  uint64_t pad_y = 0;
  uint64_t scaled_width = 0;
  uint64_t scaled_height = 0;
};

inline constexpr uint64_t kMaxSize = 2048;
inline constexpr float kFill = 114.0f / 255.0f;

struct Input {
  std::vector<float> data;
  std::vector<Column> columns;

  // Fills the tensor from an image of 3 or 4 channels; `Parameters` for a size outside
  // 1..2048 or another channel count, `Dimensions` when a side scales to nothing,
  // `Allocation`. The tensor is empty after any failure.
  sampling::Result<Prepared> prepare(const sampling::ImageView& image, uint64_t size);
};

}  // namespace barcode_research_core::neural_input
