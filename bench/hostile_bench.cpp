// barcode_scan_formats on frames built to make detectors work hard: checkerboards of 1
// and 2 pixels (a bullseye-like texture everywhere) and vertical bars of 3 pixels at 2 MP,
// the bars again at the size limit (8192 × 4096), and random bytes in frames 3 or 4 pixels
// thin and in one 3 rows tall, beside square noise frames of 2 MP and at the size limit to
// compare their cost per pixel with. Arguments: the frame, then the formats scanned (every
// format, the 2D formats together, or one detector's share). Times are the scanning
// thread's CPU time; `s_per_MP` is that time per megapixel of the frame. A first, untimed
// scan warms the scanner, as a host scanning frame after frame sees it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "include/dravik.h"

namespace {

enum Frame : int64_t {
  kCheckerboard1,  // 1632 × 1225
  kCheckerboard2,  // 1632 × 1225, squares of 2 pixels
  kBars2M,         // 1632 × 1225, vertical bars 3 pixels wide
  kBarsLimit,      // 8192 × 4096
  kNoise3Wide,     // 3 × 666,666
  kNoise3Tall,     // 11,184,810 × 3
  kNoise4Wide,     // 4 × 8,388,608
  kNoise2M,        // 1632 × 1225
  kNoiseLimit,     // 8192 × 4096
};

struct Grey {
  std::vector<uint8_t> px;
  uint64_t width = 0, height = 0;
};

Grey frame(int64_t kind) {
  Grey g;
  const auto sized = [&](uint64_t w, uint64_t h) {
    g.width = w;
    g.height = h;
    g.px.resize(w * h);
  };
  switch (kind) {
    case kCheckerboard1:
    case kCheckerboard2: {
      const uint64_t square = kind == kCheckerboard1 ? 1 : 2;
      sized(1632, 1225);
      for (uint64_t y = 0; y < g.height; ++y)
        for (uint64_t x = 0; x < g.width; ++x) g.px[y * g.width + x] = (x / square + y / square) % 2 ? 255 : 0;
      return g;
    }
    case kBars2M:
    case kBarsLimit:
      if (kind == kBars2M) {
        sized(1632, 1225);
      } else {
        sized(8192, 4096);
      }
      for (uint64_t y = 0; y < g.height; ++y)
        for (uint64_t x = 0; x < g.width; ++x) g.px[y * g.width + x] = (x / 3) % 2 ? 255 : 0;
      return g;
    case kNoise3Wide: sized(3, 666'666); break;
    case kNoise3Tall: sized(11'184'810, 3); break;
    case kNoise4Wide: sized(4, 8'388'608); break;
    case kNoise2M: sized(1632, 1225); break;
    default: sized(8192, 4096); break;
  }
  std::mt19937 rng(1);
  for (uint8_t& v : g.px) v = static_cast<uint8_t>(rng());
  return g;
}

void BM_Hostile(benchmark::State& state) {
  const Grey g = frame(state.range(0));
  const auto formats = static_cast<uint32_t>(state.range(1));
  uint64_t scanner = 0;
  if (dravik_create(&scanner) != DRAVIK_OK) {
    state.SkipWithError("no scanner");
    return;
  }
  const auto scan = [&](uint32_t& reads, uint32_t& unfinished) {
    uint64_t result = 0;
    if (barcode_scan_formats(scanner, g.px.data(), g.px.size(), g.width, g.height, 1, g.width, 0, formats,
                             &result) != DRAVIK_OK)
      return false;
    barcode_info info{};
    barcode_result_info(result, &info);
    reads = static_cast<uint32_t>(info.barcode_count);
    unfinished = info.unfinished;
    barcode_result_destroy(result);
    return true;
  };
  uint32_t reads = 0, unfinished = 0;
  if (!scan(reads, unfinished)) {
    state.SkipWithError("scan refused");
    dravik_destroy(scanner);
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scan(reads, unfinished));
  const double pixels = static_cast<double>(g.width * g.height);
  state.counters["pixels"] = pixels;
  state.counters["s_per_MP"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["reads"] = reads;
  state.counters["unfinished"] = unfinished;
  dravik_destroy(scanner);
}

// Every format; the 2D formats; then Aztec, MaxiCode, PDF417, QR Code, Data Matrix and the
// linear symbologies alone.
constexpr int64_t kFormatSets[] = {0x27FFF, 0x21E00, 0x1000, 0x20000, 0x800, 0x200, 0x400, 0x61FF};

void Frames(benchmark::internal::Benchmark* b) {
  for (int64_t kind = kCheckerboard1; kind <= kNoiseLimit; ++kind)
    for (int64_t formats : kFormatSets) b->Args({kind, formats});
}

BENCHMARK(BM_Hostile)->Apply(Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
