// Band association: groups up to 128 bands into symbols. Two bands with equal keys
// belong together when the image is continuous between them; final bands may found
// groups, the others may only join one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/continuity.h"
#include "native-core/sampling.h"

namespace barcode_research_core::band_association {

struct AssociationBand {
  Quad corners{};
  uint32_t key = 0;
  bool final = false;
};

inline constexpr uint64_t kMaxBands = 128;
inline constexpr uint64_t kMaxChecks = 128;

class Associator {
 public:
  // One group id per band (borrowed until the next call): the index of the group's
  // representative, or the band's own index. `Parameters` for more than 128 bands,
  // `Allocation` when the lists cannot grow.
  sampling::Result<std::span<const uint64_t>> associate(const sampling::ImageView& image,
                                                       std::span<const AssociationBand> bands);

  std::vector<uint64_t> labels;
  std::vector<uint64_t> representatives;
  continuity::Continuity continuity;
  uint64_t checks = 0;
  uint64_t errors = 0;
};

}  // namespace barcode_research_core::band_association
