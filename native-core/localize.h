// Axis-aligned transition localizer: a fast localizer for bar fields that are roughly
// upright or level, from counts of strong grey transitions in 8 × 8 cells of a reduced
// image, returned as axis-aligned boxes with a fill density.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::localize {

// One found bar field: its box in source pixels (integer-valued) and the share of its
// unpadded cell rectangle that the component fills (0 to 1).
struct TransitionBox {
  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;
  double density = 0.0;
};

// At most this many boxes are returned.
inline constexpr size_t kMaxResults = 12;

// Owns its buffers (resized to each image, reused across calls) and two result fields.
class Localizer {
 public:
  // The boxes of a non-empty image, best first (valid until the next call), or
  // `Allocation` when a working buffer cannot be had. Sets `omitted`, clears `limited`.
  sampling::Result<std::span<const TransitionBox>> detect(const sampling::ImageView& image);

  uint64_t omitted = 0;  // boxes dropped by the cap in the last call
  uint8_t limited = 0;   // cleared by every call, never set here

 private:
  std::vector<uint8_t> grey_;
  std::vector<uint8_t> flags_;   // two bytes a cell: vertical-bar, horizontal-bar
  std::vector<uint8_t> work_;
  std::vector<uint8_t> closed_;
  std::vector<uint64_t> queue_;
  std::vector<TransitionBox> results_;
};

}  // namespace barcode_research_core::localize
