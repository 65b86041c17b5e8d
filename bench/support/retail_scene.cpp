/*
 * Renders the retail scene straight from the encoder's modules, with a fixed seed so that each run
 * gets the same frame.
 */
#include "support/retail_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "native-core/ean.h"

namespace bench_support {

namespace bc = barcode_research_core;

bc::Quad rect(double x0, double y0, double x1, double y1) { return bc::Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

Scene ean13_scene() {
  Scene s;
  const uint64_t w = 640, h = 480;
  const double x0 = 177.5, module = 3.0, y0 = 165.0, y1 = 315.0;
  const auto modules = bc::ean::encode(kSceneDigits);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 3.0);
  s.pixels.resize(w * h);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      double d = 0.0;
      if (double(y) >= y0 && double(y) < y1) {
        for (int k = 0; k < 8; ++k) {
          // Eight samples across each pixel give partly covered edges a middle grey: at x = 177
          // only samples 4 to 7 pass x0 = 177.5, so d is 0.5 if module 0 is dark.
          const double u = (double(x) + (k + 0.5) / 8.0 - x0) / module;
          if (u >= 0.0 && u < 95.0) d += modules[size_t(u)] / 8.0;
        }
      }
      s.pixels[y * w + x] = uint8_t(std::clamp(std::lround(225.0 - 195.0 * d + noise(rng)), 0L, 255L));
    }
  }
  // Made only after the buffer has its final size, since resizing could move the pixels.
  s.view = *bc::sampling::ImageView::create(s.pixels.data(), s.pixels.size(), w, h, 1, w);
  s.field = rect(x0, y0, x0 + 95.0 * module, y1);
  return s;
}

}  // namespace bench_support
