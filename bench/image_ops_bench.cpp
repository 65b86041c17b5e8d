// Cost of the oriented and transition localizers on camera frames, of the binarisation
// kernel on its largest image, of a 1024 × 1024 warp and of the largest upscale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "native-core/enhance.h"
#include "native-core/kernel.h"
#include "native-core/localize.h"
#include "native-core/oriented.h"
#include "native-core/warp.h"

namespace {

using barcode_research_core::sampling::ImageView;

// A light frame with random grey blocks and one field of random bars (3 px a module at
// 720 rows, upright so that both localizers see it).
std::vector<uint8_t> make_frame(uint32_t width, uint32_t height) {
  // The fixed seed repeats the same frame for a given size under one standard library, so runs can
  // be compared. The generator is shared: an extra draw here would change the bars below too.
  std::mt19937 rng(5);
  std::vector<uint8_t> frame(size_t(width) * height, 220);
  std::uniform_int_distribution<uint32_t> xs(0, width - 1), ys(0, height - 1), sizes(4, 120);
  for (int i = 0; i < 60; ++i) {
    const uint32_t x0 = xs(rng), y0 = ys(rng), w = sizes(rng), h = sizes(rng);
    const uint8_t g = uint8_t(60 + rng() % 190);
    // A block may start at any pixel and reach 120 pixels from there, so the minimum cuts it off
    // at the frame's edge.
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) frame[size_t(y) * width + x] = g;
  }
  // Bars scale with the height, 4.5 pixels a module at 1080 rows, so the field is a quarter of any
  // frame's height.
  const double module_px = 3.0 * height / 720.0;
  std::vector<uint8_t> modules(95);
  for (auto& m : modules) m = uint8_t(rng() & 1);
  // At 1280 × 720 half the field is 142 by 90 pixels, which puts its corner at (498, 270). The
  // subtraction is unsigned: a frame narrower than about 0.4 of its height would wrap x0.
  const uint32_t x0 = width / 2 - uint32_t(47.5 * module_px), y0 = height / 2 - uint32_t(30 * module_px);
  // Painted after the blocks, so none of them covers a bar.
  for (uint32_t y = y0; y < y0 + uint32_t(60 * module_px); ++y)
    for (uint32_t x = x0; x < x0 + uint32_t(95 * module_px); ++x)
      frame[size_t(y) * width + x] = modules[size_t((x - x0) / module_px) % 95] ? 30 : 230;
  return frame;
}

// Built on the vector's own pointer with rows packed tightly, so the vector must outlive the view.
ImageView view(const std::vector<uint8_t>& f, uint64_t w, uint64_t h, uint64_t ch = 1) {
  return ImageView{f.data(), f.size(), w, h, ch, w * ch};
}

void BM_Oriented(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const auto frame = make_frame(w, h);
  // One localizer serves all rounds, which keeps its construction out of the timing.
  barcode_research_core::oriented::Localizer loc;
  for (auto _ : state) benchmark::DoNotOptimize(loc.detect(view(frame, w, h)));
}
BENCHMARK(BM_Oriented)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_Transition(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const auto frame = make_frame(w, h);
  barcode_research_core::localize::Localizer loc;
  for (auto _ : state) benchmark::DoNotOptimize(loc.detect(view(frame, w, h)));
}
BENCHMARK(BM_Transition)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_KernelGaussian(benchmark::State& state) {
  auto k = barcode_research_core::Kernel::create(4000, 2000);
  const auto frame = make_frame(4000, 2000);
  // Filled once, before timing. std::copy checks no bounds, so the input must hold all 8,000,000
  // bytes.
  std::copy(frame.begin(), frame.end(), k->input.begin());
  for (auto _ : state) benchmark::DoNotOptimize(k->process(31, 5.0));
}
BENCHMARK(BM_KernelGaussian)->Unit(benchmark::kMillisecond);

void BM_KernelBox(benchmark::State& state) {
  auto k = barcode_research_core::Kernel::create(4000, 2000);
  const auto frame = make_frame(4000, 2000);
  std::copy(frame.begin(), frame.end(), k->input.begin());
  // Same frame and arguments as the Gaussian run, so the two times compare directly.
  for (auto _ : state) benchmark::DoNotOptimize(k->box_threshold(31, 5.0));
}
BENCHMARK(BM_KernelBox)->Unit(benchmark::kMillisecond);

void BM_Warp(benchmark::State& state) {
  const auto frame = make_frame(1920, 1080);
  barcode_research_core::warp::Warper w;
  // A mild perspective crop of the frame's centre.
  const std::array<double, 9> m = {1.2, 0.1, 300, -0.05, 0.9, 100, 0.00005, 0.00002, 1};
  // Read as a row-major map from output to frame, m sends (0, 0) to (300, 100) and (1024, 1024) to
  // about (1522, 905), inside the frame.
  for (auto _ : state) benchmark::DoNotOptimize(w.warp_luminance(view(frame, 1920, 1080), m, 1024, 1024));
}
BENCHMARK(BM_Warp)->Unit(benchmark::kMillisecond);

void BM_UpscaleSharpen(benchmark::State& state) {
  const auto frame = make_frame(707, 707);
  barcode_research_core::enhance::UpscaleSharpen up;
  for (auto _ : state) benchmark::DoNotOptimize(up.process(view(frame, 707, 707)));
}
BENCHMARK(BM_UpscaleSharpen)->Unit(benchmark::kMillisecond);

}  // namespace
