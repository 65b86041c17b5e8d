// barcode_scan_formats with every linear symbology on frames tiled with N Code 128
// symbols of distinct texts (N = 250 … 2,000), the frame growing with N: time per frame
// and per symbol, and the symbols read. The merging of reads into groups, the removal of
// repeated groups and of duplicate detections are indexed, so the time per symbol stays
// about flat as N grows.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "support/zint.h"

namespace {

constexpr uint32_t kAllLinear = 0x61FF;
constexpr uint32_t kPx = 2;        // pixels per module
constexpr uint32_t kCellW = 220;   // pixels: 180 of symbol, 20 modules of quiet zone
constexpr uint32_t kCellH = 64;
constexpr uint32_t kBarH = 48;
constexpr uint32_t kColumns = 25;

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
};

// N symbols in rows of kColumns; rows alternate their horizontal shift so that symbols of
// neighbouring rows do not line up.
Frame tiled(uint32_t n) {
  Frame f;
  const uint32_t rows = (n + kColumns - 1) / kColumns;
  f.width = kColumns * kCellW + 50;
  f.height = rows * kCellH;
  f.grey.assign(size_t(f.width) * f.height, 215);
  for (uint32_t k = 0; k < n; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "T%04u", k);
    const auto symbol = dravik_test::zint_encode(BARCODE_CODE128, text);
    if (!symbol) return {};
    const auto modules = dravik_test::zint_row(*symbol);
    const uint32_t r = k / kColumns, c = k % kColumns;
    const uint32_t x0 = c * kCellW + 20 + (r % 2 ? 30 : 0), y0 = r * kCellH + (kCellH - kBarH) / 2;
    for (uint32_t y = y0; y < y0 + kBarH; ++y) {
      for (size_t m = 0; m < modules.size(); ++m) {
        if (!modules[m]) continue;
        for (uint32_t p = 0; p < kPx; ++p) f.grey[size_t(y) * f.width + x0 + m * kPx + p] = 30;
      }
    }
  }
  return f;
}

void BM_TiledFrame(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const Frame f = tiled(n);
  if (f.grey.empty()) {
    state.SkipWithError("libzint refused a symbol");
    return;
  }
  uint64_t scanner = 0;
  dravik_create(&scanner);
  uint64_t reads = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, 0, kAllLinear, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    reads = info.barcode_count;
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["symbols"] = n;
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["pixels"] = static_cast<double>(f.grey.size());
  // Seconds per symbol (shown with an SI prefix: 1.5m is 1.5 ms).
  state.counters["time_per_symbol"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TiledFrame)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
