// Reading QR symbols bent along one axis (a label on a curved surface).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/qr.h"
#include "multiformat/qr_detect/homography.h"

namespace barcode_multiformat::qr_detect::curved {

// The payload of an n-module symbol near the unbent map H, read through a fitted bend.
// Not built yet: reads nothing.
std::optional<qr::Payload> recover(std::span<const uint8_t> image, uint64_t width, uint64_t height,
                                   const Homography& map, uint64_t n);

}  // namespace barcode_multiformat::qr_detect::curved
