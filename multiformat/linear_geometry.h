// Geometry of linear reads: `refine_axes` turns the rough quad of a read grouped over
// scan lines into one that follows the bars in the grey frame.
#pragma once

#include <cstdint>
#include <span>

#include "multiformat/detection.h"

namespace barcode_multiformat::linear_geometry {

// Refines `quad` (corner 0 → 1 along the read, 0 → 3 across it) against the bars of the
// row-major grey frame. With `shear` (EAN-8) the long sides keep the read's direction
// and length and the short sides follow the bars (along the read's normal where the bar
// direction does not show); otherwise the result is a rectangle aligned with the bars.
// Any failed test returns `quad` unchanged.
Quad refine_axes(std::span<const uint8_t> grey, uint32_t width, uint32_t height, const Quad& quad, bool shear);

// `quad` with every coordinate outside the frame [0, width] × [0, height] moved onto its
// edge. A linear read's outline is drawn about scan lines that lie in the frame, half a
// line step beyond the outermost ones; beyond the frame that margin covers nothing.
Quad held_in_frame(const Quad& quad, uint32_t width, uint32_t height);

}  // namespace barcode_multiformat::linear_geometry
