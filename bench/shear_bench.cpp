#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "native-core/shear.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using barcode_research_core::sampling::ImageView;

// A 640 × 480 grey frame with a field of bars 3 pixels wide whose rows shift by one
// pixel every six (a sheared field), and the rectangle a localizer would propose for it.
void BM_ShearRefine(benchmark::State& state) {
  constexpr uint64_t kWidth = 640, kHeight = 480;
  std::vector<uint8_t> pixels(kWidth * kHeight, 200);
  for (uint64_t y = 200; y < 280; ++y) {
    for (uint64_t x = 170; x < 470; ++x) pixels[y * kWidth + x] = ((x + y / 6) / 3) % 2 == 0 ? 30 : 220;
  }
  const ImageView view = *ImageView::create(pixels.data(), pixels.size(), kWidth, kHeight, 1, kWidth);
  const Quad corners = {Point{175, 205}, Point{465, 205}, Point{465, 275}, Point{175, 275}};
  for (auto _ : state) benchmark::DoNotOptimize(barcode_research_core::shear::refine(view, corners));
}
BENCHMARK(BM_ShearRefine);

}  // namespace
