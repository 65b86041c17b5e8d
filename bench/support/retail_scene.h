// The retail benchmarks' frame: one EAN-13 symbol at 3 pixels a module on a light grey
// 640 × 480 image, and its bar field.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "native-core/sampling.h"

namespace bench_support {

// The printed digits of the scene's symbol.
inline constexpr std::array<uint8_t, 13> kSceneDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

// A grey image, the view on it and the bar field of its symbol.
struct Scene {
  std::vector<uint8_t> pixels;
  barcode_research_core::sampling::ImageView view;
  barcode_research_core::Quad field;
};

// An axis-aligned quad from (x0, y0) to (x1, y1).
barcode_research_core::Quad rect(double x0, double y0, double x1, double y1);

// The 640 × 480 scene: bars 150 pixels tall, edges area-averaged, light noise.
Scene ean13_scene();

}  // namespace bench_support
