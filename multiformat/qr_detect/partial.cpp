#include "multiformat/qr_detect/partial.h"

namespace barcode_multiformat::qr_detect::partial {

bool recover(std::span<const uint8_t>, uint64_t, uint64_t, uint64_t, const std::vector<FinderCandidate>&,
             std::vector<Detection>&, std::vector<FinderCandidate>&, regions::Regions&) {
  return false;
}

}  // namespace barcode_multiformat::qr_detect::partial
