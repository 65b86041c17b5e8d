#include "multiformat/qr_detect/curved.h"

namespace barcode_multiformat::qr_detect::curved {

std::optional<qr::Payload> recover(std::span<const uint8_t>, uint64_t, uint64_t, const Homography&, uint64_t) {
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::curved
