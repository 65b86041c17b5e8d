// Frames for the stripe localizer's tests: rendered EAN-13 symbols on cluttered
// backgrounds with their true bar-field polygons, and convex polygon measures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "native-core/sampling.h"
#include "support/image.h"

namespace dravik_test {

struct StripesFrame {
  Image image;
  std::vector<barcode_research_core::Quad> truths;  // bar field of each symbol (module area without quiet zone)
};

struct SymbolPlacement {
  double cx = 0.0, cy = 0.0;  // centre in pixels
  double degrees = 0.0;       // rotation of the bars' normal from the x axis
  double module_px = 3.0;
  int bar_modules = 60;  // bar height in modules
  std::string text = "5901234123457";  // the symbol's 13 digits (the check digit is recomputed)
};

// Renders one EAN-13 per placement onto a light, cluttered frame, then blurs and adds noise.
StripesFrame ean13_frame(uint32_t width, uint32_t height, const std::vector<SymbolPlacement>& placements, uint32_t seed,
                        double blur_sigma = 0.7, double noise_sigma = 3.0, bool clutter = true);

// A borrowed view of a test image.
barcode_research_core::sampling::ImageView view_of(const Image& image);

// Area of a simple quadrilateral (shoelace formula).
double quad_area(const barcode_research_core::Quad& quad);

}  // namespace dravik_test
