// The multi-format engine's frame rules that look at many reads or at the pixels, over
// crowded frames: one text per place, UPC-E pieces and continued bars.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/acceptance/continued.h"
#include "multiformat/acceptance/settle.h"
#include "multiformat/acceptance/upce_fragments.h"

namespace {

using barcode_multiformat::Detection;

// N linear reads along a row of symbols, every fourth one contested by a second text at
// its place: the settle pass over a crowded frame.
void BM_SettleCrowdedRow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Detection> base;
  for (int i = 0; i < n; ++i) {
    Detection d;
    d.format = "Code39";
    d.text = std::to_string(i);
    d.text.insert(0, 1, 'T');
    const float x = 120.0f * static_cast<float>(i);
    d.polygon = {{{x, 0.0f}, {x + 100.0f, 0.0f}, {x + 100.0f, 40.0f}, {x, 40.0f}}};
    d.support = 10;
    base.push_back(d);
    if (i % 4 == 0) {
      d.text += "X";
      d.support = 2;
      base.push_back(d);
    }
  }
  std::vector<Detection> work;
  for (auto _ : state) {
    work = base;
    barcode_multiformat::acceptance::settle(work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_SettleCrowdedRow)->Arg(8)->Arg(64)->Arg(512);

// N EAN-13 reads along a row, each with a UPC-E read of its left half at its place and a
// UPC-E of other digits beside it: the fragment pass over a crowded shelf.
void BM_DropUpcEFragments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Detection> base;
  for (int i = 0; i < n; ++i) {
    std::string digits = std::to_string(100000 + i);
    const float x = 240.0f * static_cast<float>(i);
    Detection whole;
    whole.format = "EAN13";
    whole.text = "4" + digits + "327098";
    whole.polygon = {{{x, 0.0f}, {x + 200.0f, 0.0f}, {x + 200.0f, 40.0f}, {x, 40.0f}}};
    whole.support = 8;
    base.push_back(whole);
    Detection half = whole;
    half.format = "UPCE";
    half.text = "1" + digits + "4";
    half.polygon = {{{x, 0.0f}, {x + 100.0f, 0.0f}, {x + 100.0f, 40.0f}, {x, 40.0f}}};
    base.push_back(half);
    half.text = std::string("0").append(std::to_string(200000 + i)).append("4");
    base.push_back(half);
  }
  std::vector<Detection> work;
  for (auto _ : state) {
    work = base;
    barcode_multiformat::acceptance::drop_upce_fragments(work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_DropUpcEFragments)->Arg(8)->Arg(64)->Arg(512);

// N Code 39 reads in a grid of bar patterns (8 to a row, 2-pixel modules, narrow and wide
// runs from a fixed sequence), each with a piece of its middle third read beside it: the
// continuation pass samples three lines along every read, and drops the pieces.
void BM_DropContinued(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kPerRow = 8, kCellW = 320, kCellH = 60, kModule = 2, kModules = 127, kLeft = 30, kTop = 10, kBars = 40;
  const int rows = (n + kPerRow - 1) / kPerRow;
  const uint64_t width = kPerRow * kCellW, height = static_cast<uint64_t>(rows) * kCellH;
  std::vector<uint8_t> grey(width * height, 210);
  std::vector<Detection> base;
  uint32_t seed = 7;
  for (int i = 0; i < n; ++i) {
    const int x0 = (i % kPerRow) * kCellW + kLeft, y0 = (i / kPerRow) * kCellH + kTop;
    bool dark = true;
    for (int m = 0; m < kModules;) {
      seed = seed * 1664525u + 1013904223u;
      const int wide = (seed >> 28) % 3 == 0 ? 3 : 1;
      const int run = wide < kModules - m ? wide : kModules - m;
      if (dark || m + run == kModules) {
        for (int y = y0; y < y0 + kBars; ++y)
          for (int x = x0 + m * kModule; x < x0 + (m + run) * kModule; ++x) grey[size_t(y) * width + size_t(x)] = 40;
      }
      dark = !dark;
      m += run;
    }
    const auto fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
    const float len = static_cast<float>(kModules * kModule);
    Detection whole;
    whole.format = "Code39";
    whole.text = "ABCDEF";
    whole.polygon = {{{fx0, fy0}, {fx0 + len, fy0}, {fx0 + len, fy0 + kBars}, {fx0, fy0 + kBars}}};
    whole.support = 8;
    base.push_back(whole);
    Detection piece = whole;
    piece.text = "CD";
    piece.polygon = {{{fx0 + len / 3, fy0}, {fx0 + 2 * len / 3, fy0}, {fx0 + 2 * len / 3, fy0 + kBars},
                      {fx0 + len / 3, fy0 + kBars}}};
    piece.support = 2;
    base.push_back(piece);
  }
  std::vector<Detection> work;
  for (auto _ : state) {
    work = base;
    barcode_multiformat::acceptance::drop_continued(work, grey, width, height);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["kept"] = static_cast<double>(work.size());
}
BENCHMARK(BM_DropContinued)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
