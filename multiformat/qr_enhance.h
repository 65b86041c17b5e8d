// Sharpening of the grey frame for the second QR pass: an unsharp mask (three times the
// pixel minus twice a 5 × 5 binomial blur) that steepens edges softened by defocus.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::qr_enhance {

// The sharpened copy of `grey` (width × height bytes, row-major); edge pixels repeat
// beyond the border. No pixels give an empty list.
std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height);

}  // namespace barcode_multiformat::qr_enhance
