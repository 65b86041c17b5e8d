/*
 * Times the steps that turn a grey scan line into EAN reads, along with axis refinement and region
 * overlap on fixed shapes. Digits become a string of 0 and 1 modules, line() renders that string
 * as grey pixels, and thresholding, transition offsets and refined widths then feed the decoder.
 * Inputs are built before each timed loop, and output buffers passed in by the caller are reused
 * across iterations. The two decoding benchmarks first try one decode and skip with an error if it
 * finds nothing, so a failed read is never timed as a result.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "multiformat/linear/ean_upc.h"
#include "multiformat/linear/framework.h"
#include "multiformat/linear_geometry.h"
#include "multiformat/regions.h"
#include "multiformat/retail_gray.h"
#include "multiformat/retail_profile.h"
#include "multiformat/row_threshold.h"

namespace {

namespace mf = barcode_multiformat;
namespace ln = barcode_multiformat::linear;

// Writes one digit as four runs of alternating colour. Widths 3, 2, 1, 1 starting light give
// 0001101; reversed, they give 0100111, which is how the G form comes from the same table row as
// the L form.
void append_widths(std::vector<uint8_t>& m, std::array<uint8_t, 4> w, bool reversed, bool first_dark) {
  if (reversed) w = {w[3], w[2], w[1], w[0]};
  bool dark = first_dark;
  for (uint8_t k : w) {
    m.insert(m.end(), k, dark ? 1 : 0);
    dark = !dark;
  }
}

// Takes the modules themselves as 0 and 1, unlike append_widths, which takes run lengths.
void guard(std::vector<uint8_t>& m, std::initializer_list<uint8_t> g) { m.insert(m.end(), g); }

// Modules of EAN-13 5901234123457 (leading 5: parity L G G L L G) with 10-module margins.
std::vector<uint8_t> ean13_modules() {
  // The leading 5 is not in the list because it has no bars of its own: the parity pattern below
  // carries it. The final 7 is the check digit.
  const std::array<uint8_t, 12> d = {9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
  const std::array<bool, 6> g = {false, true, true, false, false, true};
  std::vector<uint8_t> m(10, 0);
  m.reserve(128);  // (g++ 12 misreads an insert that grows a ten-element vector)
  guard(m, {1, 0, 1});
  // Left digits start light and right digits start dark, so that each continues the alternation
  // after its guard. The whole pattern is 10 + 3 + 42 + 5 + 42 + 3 + 10 = 115 modules.
  for (int k = 0; k < 6; ++k) append_widths(m, ln::kEanDigitWidths[d[k]], g[k], false);
  guard(m, {0, 1, 0, 1, 0});
  for (int k = 6; k < 12; ++k) append_widths(m, ln::kEanDigitWidths[d[k]], false, true);
  guard(m, {1, 0, 1});
  m.insert(m.end(), 10, 0);
  return m;
}

// Modules of EAN-8 96385074.
std::vector<uint8_t> ean8_modules() {
  // All eight digits are drawn, since EAN-8 hides none in the parity, so the left half uses the L
  // form only. With margins the pattern is 87 modules long.
  const std::array<uint8_t, 8> d = {9, 6, 3, 8, 5, 0, 7, 4};
  std::vector<uint8_t> m(10, 0);
  m.reserve(128);  // (g++ 12 misreads an insert that grows a ten-element vector)
  guard(m, {1, 0, 1});
  for (int k = 0; k < 4; ++k) append_widths(m, ln::kEanDigitWidths[d[k]], false, false);
  guard(m, {0, 1, 0, 1, 0});
  for (int k = 4; k < 8; ++k) append_widths(m, ln::kEanDigitWidths[d[k]], false, true);
  guard(m, {1, 0, 1});
  m.insert(m.end(), 10, 0);
  return m;
}

// A grey line: each pixel the mean of the pattern over its extent (ppm pixels a module).
std::vector<uint8_t> line(const std::vector<uint8_t>& modules, double ppm, size_t n) {
  std::vector<uint8_t> out(n, 235);
  for (size_t i = 0; i < n; ++i) {
    double dark = 0;
    for (int s = 0; s < 8; ++s) {
      // Eight points are sampled per pixel, and points past the last module count as light. At a
      // whole number of pixels a module no pixel straddles an edge, so each is either 235 or 20; a
      // fractional ppm would give mixed greys.
      const size_t c = size_t((double(i) + (s + 0.5) / 8) / ppm);
      dark += c < modules.size() && modules[c] ? 1.0 / 8 : 0;
    }
    out[i] = uint8_t(std::lround(235 - 215 * dark));
  }
  return out;
}

// Otsu, transitions and sub-pixel widths of a 1024-sample line, buffers reused.
void BM_RowRunsOtsu(benchmark::State& state) {
  const auto grey = line(ean13_modules(), 3.0, 1024);
  std::vector<uint8_t> binary;
  std::vector<uint64_t> offsets;
  std::vector<float> widths;
  for (auto _ : state) {
    // Each step reads what the one before it wrote: binary gives the offsets, and the offsets with
    // the grey values give the widths.
    mf::threshold_into(grey, 0, binary);
    mf::transition_offsets_into(binary, offsets);
    mf::refine_run_offsets_into(offsets, grey, false, widths);
    benchmark::DoNotOptimize(widths.data());
  }
}
BENCHMARK(BM_RowRunsOtsu);

void BM_RowRunsAdaptive64(benchmark::State& state) {
  const auto grey = line(ean13_modules(), 3.0, 1024);
  std::vector<uint8_t> binary;
  for (auto _ : state) {
    // Only the thresholding is timed here, without the offsets and widths that follow it in
    // BM_RowRunsOtsu.
    mf::threshold_into(grey, 2, binary);
    benchmark::DoNotOptimize(binary.data());
  }
}
BENCHMARK(BM_RowRunsAdaptive64);

void BM_ProfileRuns(benchmark::State& state) {
  const auto grey = line(ean13_modules(), 3.0, 1024);
  // Works from the grey line directly, with no thresholding step before it.
  for (auto _ : state) benchmark::DoNotOptimize(mf::retail_profile::runs(grey));
}
BENCHMARK(BM_ProfileRuns);

// One direction of one line with every EAN/UPC length and the add-ons requested.
void BM_DecodeEanLine(benchmark::State& state) {
  const auto grey = line(ean13_modules(), 3.0, 1024);
  std::vector<uint8_t> binary;
  std::vector<uint64_t> offsets;
  std::vector<float> widths;
  mf::threshold_into(grey, 0, binary);
  mf::transition_offsets_into(binary, offsets);
  mf::refine_run_offsets_into(offsets, grey, false, widths);
  bool truncated = false;
  const uint32_t mask = ln::bits::kEanUpc | ln::bits::kAddOnWanted;
  // The widths carry no colour, so the first binary sample tells the decoder what colour the first
  // run has. The check asks for exactly one read.
  if (ln::decode_impl(widths, binary[0] == 1, mask, true, truncated).size() != 1) state.SkipWithError("no read");
  for (auto _ : state) benchmark::DoNotOptimize(ln::decode_impl(widths, binary[0] == 1, mask, true, truncated));
}
BENCHMARK(BM_DecodeEanLine);

void BM_RetailGrayEan8(benchmark::State& state) {
  const auto modules = ean8_modules();
  const auto grey = line(modules, 2.0, modules.size() * 2);
  std::vector<float> widths;
  // Run lengths are taken from the modules instead of being measured, so they are exact: the
  // 10-module margin becomes 20.0 and a single guard bar 2.0. The factor must match the 2 pixels a
  // module used for the grey line.
  for (size_t i = 0; i < modules.size();) {
    size_t j = i;
    while (j < modules.size() && modules[j] == modules[i]) ++j;
    widths.push_back(float(j - i) * 2.0f);
    i = j;
  }
  if (!mf::retail_gray::decode(grey, widths, 1, false)) state.SkipWithError("no read");
  for (auto _ : state) benchmark::DoNotOptimize(mf::retail_gray::decode(grey, widths, 1, false));
}
BENCHMARK(BM_RetailGrayEan8);

void BM_RefineAxes(benchmark::State& state) {
  const uint32_t w = 400, h = 200;
  const auto row = line(ean13_modules(), 3.0, w);
  std::vector<uint8_t> grey(size_t(w) * h, 235);
  // The same row is repeated from y = 50 to 149, giving upright bars 100 pixels tall. The symbol
  // without margins spans x = 30 to 315, while the rough quad spans 40 to 340 and is only 20
  // pixels high, so it fits neither the ends nor the height.
  for (uint32_t y = 50; y < 150; ++y) std::copy(row.begin(), row.end(), grey.begin() + y * w);
  const mf::Quad rough = {{{40, 90}, {340, 90}, {340, 110}, {40, 110}}};
  for (auto _ : state) benchmark::DoNotOptimize(mf::linear_geometry::refine_axes(grey, w, h, rough, false));
}
BENCHMARK(BM_RefineAxes);

void BM_RegionOverlap(benchmark::State& state) {
  // Two tilted quads that overlap in part: the first reaches further left and the second further
  // right, so neither contains the other.
  const mf::Quad a = {{{10, 10}, {300, 20}, {295, 90}, {5, 80}}};
  const mf::Quad b = {{{150, 0}, {420, 40}, {400, 130}, {140, 95}}};
  for (auto _ : state) benchmark::DoNotOptimize(mf::regions::overlap(a, b));
}
BENCHMARK(BM_RegionOverlap);

}  // namespace
