// Oriented localizer: striped regions of any orientation, found through structure
// tensors of 8 × 8 cells of a reduced grey image and returned as oriented rectangles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/proposal.h"
#include "native-core/sampling.h"

namespace barcode_research_core::oriented {

// The structure tensor of one cell.
struct Tensor {
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
};

// At most this many rectangles are returned.
inline constexpr size_t kMaxResults = 12;

// Owns its working buffers, resized to each image and reused from call to call.
class Localizer {
 public:
  // The rectangles found in a non-empty image, best first (valid until the next call),
  // or `Allocation` when a working buffer cannot be had.
  sampling::Result<std::span<const Proposal>> detect(const sampling::ImageView& image);

 private:
  std::vector<uint8_t> grey_;
  std::vector<Tensor> cells_;
  std::vector<uint8_t> flags_;
  std::vector<uint8_t> closed_;
  std::vector<uint64_t> queue_;
  std::vector<Proposal> results_;
};

}  // namespace barcode_research_core::oriented
