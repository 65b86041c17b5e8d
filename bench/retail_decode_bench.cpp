// Per-line cost of the retail sampling and decoding: one scan line sampled across a
// rendered EAN-13 region and decoded by the module-grid and run-width profile decoders.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "native-core/ean.h"
#include "native-core/profile.h"
#include "native-core/run_profile.h"
#include "native-core/sampling.h"
#include "native-core/scan.h"

namespace {

namespace rc = barcode_research_core;

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 160;
constexpr double kModulePx = 3.0;
// The symbol ends at 97.5 + 285 = 382.5, which leaves the same 97.5 pixels of light margin on the
// right.
constexpr double kLeft = 97.5;  // symbol start, pixels

// A grey image with one EAN-13 symbol, 3 px per module, bars 30 and spaces 220.
std::vector<uint8_t> render_symbol() {
  const std::array<uint8_t, 13> digits{4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  const auto modules = rc::ean::encode(digits);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight, 220);
  for (uint32_t y = 20; y < kHeight - 20; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Taken at the pixel centre, u is exactly 0 at pixel 97 and 1 at pixel 100, so each module
      // covers three whole pixels and no edge is grey.
      const double u = (double(x) + 0.5 - kLeft) / kModulePx;
      if (u >= 0.0 && u < 95.0 && modules[size_t(u)] == 1.0f) pixels[size_t(y) * kWidth + x] = 30;
    }
  }
  return pixels;
}

// The order of the members matters: view is built from the address of pixels and so must be
// initialised after it. A copied Fixture would have a view that still refers to the source's
// pixels.
struct Fixture {
  std::vector<uint8_t> pixels = render_symbol();
  rc::sampling::ImageView view =
      *rc::sampling::ImageView::create(pixels.data(), pixels.size(), kWidth, kHeight, 1, kWidth);
  // The quad's top and bottom edges drop 5 pixels from left to right, and its corners stay within
  // the rows that hold bars, 20 to 139, with the lower right one on their end at 140.
  rc::sampling::Transform transform =
      *rc::scan::transform({{{kLeft, 25.0}, {kLeft + 95 * kModulePx, 30.0}, {kLeft + 95 * kModulePx, 140.0},
                             {kLeft, 135.0}}});
};

void SampleAndDecodeProfile(benchmark::State& state) {
  Fixture f;
  rc::sampling::Sampler sampler;
  rc::profile::ProfileStats stats;
  // Room reserved once and kept by the clear() in the loop, so up to 16 spans per line need no
  // allocation in the timed part.
  stats.conflict_spans.reserve(16);
  double offset = 0.1;
  int64_t reads = 0;
  for (auto _ : state) {
    auto sampled = sampler.sample(f.view, f.transform, {0, offset, 0.0, 0.15});
    // Sampling can fail, or succeed without a profile. Either way the line is not decoded, but it
    // still counts as an iteration in reads_per_line.
    if (sampled.ok() && sampled->has_value()) {
      auto r = rc::profile::decode_impl_length(**sampled, false, stats);
      reads += r.tag <= 1 ? 1 : 0;
    }
    stats.conflict_spans.clear();
    // The offset moves by 0.01 per iteration and returns to 0.1 once it reaches 0.9, so the time
    // is an average over many lines and not the cost of one.
    offset = offset >= 0.9 ? 0.1 : offset + 0.01;
  }
  state.counters["reads_per_line"] = benchmark::Counter(double(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(SampleAndDecodeProfile);

void SampleOnly(benchmark::State& state) {
  Fixture f;
  rc::sampling::Sampler sampler;
  for (auto _ : state) {
    // Uses the same arguments as the combined benchmark except for a fixed offset, so the
    // difference between the two times is roughly the cost of decoding.
    auto sampled = sampler.sample(f.view, f.transform, {0, 0.5, 0.0, 0.15});
    benchmark::DoNotOptimize(sampled);
  }
}
BENCHMARK(SampleOnly);

void RunProfileDecode(benchmark::State& state) {
  Fixture f;
  rc::sampling::Sampler sampler;
  auto sampled = sampler.sample(f.view, f.transform, {0, 0.5, 0.0, 0.15});
  if (!sampled.ok() || !sampled->has_value()) {
    state.SkipWithError("no profile");
    return;
  }
  // The one sampled line is copied into a vector before timing, so the loop measures the run-width
  // decoder alone.
  const std::vector<float> profile((**sampled).begin(), (**sampled).end());
  for (auto _ : state) benchmark::DoNotOptimize(rc::run_profile::decode(profile));
}
BENCHMARK(RunProfileDecode);

void ModuleDecode(benchmark::State& state) {
  // The modules come straight from the encoder, with no image or sampling, so this times the
  // decoder on ideal input.
  const auto modules = rc::ean::encode(std::array<uint8_t, 13>{5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7});
  for (auto _ : state) benchmark::DoNotOptimize(rc::ean::decode(modules, 0.1f, 0.02f));
}
BENCHMARK(ModuleDecode);

}  // namespace
