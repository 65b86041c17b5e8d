// Sharpening of the grey frame for the second QR pass: an unsharp mask (three times the
// pixel minus twice a 5 × 5 binomial blur) that steepens edges softened by defocus.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/buffer.h"

namespace barcode_multiformat::qr_enhance {

// The sharpened copy and the rows of horizontal sums it is made from, kept by a caller
// from one frame to the next; both are written in full before they are read.
struct Sharpened {
  dravik::Buffer<uint8_t> pixels;
  dravik::Buffer<int32_t> window;
};

// The sharpened copy of `grey` (width × height bytes, row-major); edge pixels repeat
// beyond the border. No pixels give an empty list.
std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height);

// The same into `into.pixels` (resized to the copy, empty for no pixels), with its window.
void sharpen_into(std::span<const uint8_t> grey, uint64_t width, uint64_t height, Sharpened& into);

}  // namespace barcode_multiformat::qr_enhance
