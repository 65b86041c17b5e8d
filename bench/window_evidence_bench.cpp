// Window evidence on a 1280 × 720 frame: the retry mask of the retail pass's proposals
// and the covered test of the recovery pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scanner/detail.h"

namespace {

namespace detail = dravik::detail;
using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::sampling::ImageView;

constexpr uint64_t kWidth = 1280, kHeight = 720;

// Vertical bars of 2 to 7 px on the left half, flat grey on the right half.
std::vector<uint8_t> frame() {
  std::vector<uint8_t> pixels(kWidth * kHeight * 3, 128);
  std::vector<uint8_t> column(kWidth, 128);
  uint32_t s = 99;
  bool dark = true;
  for (uint64_t x = 0; x < kWidth / 2;) {
    s = s * 1103515245u + 12345u;
    const uint64_t w = 2 + (s >> 16) % 6;
    for (uint64_t k = 0; k < w && x < kWidth / 2; ++k, ++x) column[x] = dark ? 30 : 220;
    dark = !dark;
  }
  for (uint64_t y = 0; y < kHeight; ++y)
    for (uint64_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) pixels[(y * kWidth + x) * 3 + c] = column[x];
  return pixels;
}

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// 24 proposals of 300 × 120 px (the localizer's most), striped or flat.
void BM_RetryMask(benchmark::State& state) {
  const std::vector<uint8_t> pixels = frame();
  const ImageView view{pixels.data(), pixels.size(), kWidth, kHeight, 3, kWidth * 3};
  const bool striped = state.range(0) != 0;
  std::vector<Proposal> proposals(24);
  for (size_t i = 0; i < proposals.size(); ++i) {
    const double x = striped ? 20.0 + 10.0 * double(i % 6) : 700.0 + 10.0 * double(i % 6);
    proposals[i].corners = rect(x, 20.0 + 25.0 * double(i), x + 300, 140.0 + 25.0 * double(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(detail::retry_mask(view, proposals));
  state.SetLabel(striped ? "striped" : "flat");
}
BENCHMARK(BM_RetryMask)->Arg(1)->Arg(0);

// A point 100 px beside a 400 px read, bars continuing: 3 + 200 profiles of 256 samples.
void BM_CoveredByContinuity(benchmark::State& state) {
  const std::vector<uint8_t> pixels = frame();
  const ImageView view{pixels.data(), pixels.size(), kWidth, kHeight, 3, kWidth * 3};
  const Quad read = rect(100, 300, 500, 340);
  for (auto _ : state) {
    const bool c = detail::covered(view, read, {300, 420});
    if (!c) state.SkipWithError("not covered");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CoveredByContinuity);

}  // namespace
