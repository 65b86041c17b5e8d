#include "multiformat/qr_detect/single.h"

namespace barcode_multiformat::qr_detect::single {

bool recover(std::span<const uint8_t>, uint64_t, uint64_t, uint64_t, const std::vector<FinderCandidate>&,
             std::vector<Detection>&, std::vector<FinderCandidate>&, uint64_t&, uint64_t&) {
  return false;
}

}  // namespace barcode_multiformat::qr_detect::single
