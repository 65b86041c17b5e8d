// Cost of the primary stripe pass on camera-sized frames: one cluttered grey scene with a
// bar field (3 pixels a module at 720 rows, turned by 30 degrees) drawn at each size; and
// of the low build's subsampled localizer body on the same frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "native-core/sampling.h"
#include "native-core/stripes.h"
#include "native-core/stripes_body.h"

namespace {

using barcode_research_core::sampling::ImageView;

std::vector<uint8_t> make_frame(uint32_t width, uint32_t height) {
  std::mt19937 rng(17);
  std::vector<uint8_t> frame(size_t(width) * height, 220);
  // The same scene at every size: clutter and symbol scale with the frame height.
  const double k = double(height) / 720.0;
  std::uniform_int_distribution<uint32_t> xs(0, width - 1), ys(0, height - 1);
  std::uniform_int_distribution<uint32_t> sizes(uint32_t(4 * k), uint32_t(80 * k));
  std::uniform_int_distribution<int> greys(60, 250);
  for (int i = 0; i < 60; ++i) {
    const uint32_t x0 = xs(rng), y0 = ys(rng), w = sizes(rng), h = sizes(rng);
    const uint8_t g = uint8_t(greys(rng));
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) frame[size_t(y) * width + x] = g;
  }
  // 95 modules of random bars, 60 modules high, turned by 30 degrees about the centre.
  std::vector<uint8_t> modules(95);
  for (auto& m : modules) m = uint8_t(rng() & 1);
  const double module_px = 3.0 * k, c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
  const double cx = width / 2.0, cy = height / 2.0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (dx * c + dy * s) / module_px + 47.5, v = (dy * c - dx * s) / module_px + 30.0;
      if (u >= -10 && u < 105 && v >= -10 && v < 70) {
        const bool dark = u >= 0 && u < 95 && v >= 0 && v < 60 && modules[size_t(u)];
        frame[size_t(y) * width + x] = dark ? 25 : 230;
      }
    }
  std::normal_distribution<double> noise(0.0, 3.0);
  for (auto& p : frame) p = uint8_t(std::clamp(double(p) + noise(rng), 0.0, 255.0));
  return frame;
}

// With a kept workspace (as a scanner keeps one across frames), or with fresh buffers on
// every call.
template <bool kKeepWorkspace>
void BM_Detect(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  const std::vector<uint8_t> frame = make_frame(width, height);
  const auto view = ImageView::create(frame.data(), frame.size(), width, height, 1, width);
  size_t proposals = 0;
  barcode_research_core::stripes::Workspace workspace;
  for (auto _ : state) {
    const auto result = kKeepWorkspace ? barcode_research_core::stripes::detect(*view, workspace)
                                       : barcode_research_core::stripes::detect(*view);
    proposals = result->proposals.size();
    benchmark::DoNotOptimize(proposals);
  }
  state.counters["proposals"] = double(proposals);
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The subsampled profile's body (the low build's localizer) with a kept workspace.
void BM_DetectSubsampled(benchmark::State& state) {
  namespace stripes = barcode_research_core::stripes;
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  const std::vector<uint8_t> frame = make_frame(width, height);
  const auto view = ImageView::create(frame.data(), frame.size(), width, height, 1, width);
  size_t proposals = 0;
  stripes::Workspace workspace;
  for (auto _ : state) {
    const auto result = stripes::detect_body<stripes::SubsampledProfile>(*view, stripes::kPrimaryPass, workspace);
    proposals = result->proposals.size();
    benchmark::DoNotOptimize(proposals);
  }
  state.counters["proposals"] = double(proposals);
  state.counters["ns_per_pixel"] = benchmark::Counter(
      double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Detect<true>)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect<false>)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSubsampled)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
