// Cost of the stage interface's region scanners: the row scanner over whole frames, the
// quad scanner and the band scanner per quad.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "native-core/bands.h"
#include "native-core/row_scan.h"
#include "native-core/scan.h"

namespace {

using namespace barcode_research_core;

// A light frame with grey clutter and one upright symbol-like field of bars (3 px a
// module at 720 rows) whose quad is returned.
std::vector<uint8_t> make_frame(uint32_t width, uint32_t height, Quad& field) {
  std::mt19937 rng(9);
  std::vector<uint8_t> frame(size_t(width) * height, 215);
  for (auto& p : frame) p = uint8_t(205 + rng() % 20);
  const double px = 3.0 * height / 720.0;
  const uint32_t x0 = width / 2 - uint32_t(47.5 * px), y0 = height / 2 - uint32_t(30 * px);
  std::vector<uint8_t> modules(95);
  for (auto& m : modules) m = uint8_t(rng() & 1);
  for (uint32_t y = y0; y < y0 + uint32_t(60 * px); ++y)
    for (uint32_t x = x0; x < x0 + uint32_t(95 * px); ++x) frame[size_t(y) * width + x] = modules[size_t((x - x0) / px) % 95] ? 25 : 225;
  field = {Point{double(x0), double(y0)}, Point{x0 + 95 * px, double(y0)}, Point{x0 + 95 * px, y0 + 60 * px},
           Point{double(x0), y0 + 60 * px}};
  return frame;
}

sampling::ImageView view(const std::vector<uint8_t>& f, uint64_t w, uint64_t h) { return {f.data(), f.size(), w, h, 1, w}; }

void BM_RowScan(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  Quad q;
  const auto frame = make_frame(w, h, q);
  row_scan::Scanner s;
  for (auto _ : state) benchmark::DoNotOptimize(s.scan_mode(view(frame, w, h), 0));
}
BENCHMARK(BM_RowScan)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_QuadScan(benchmark::State& state) {
  Quad q;
  const auto frame = make_frame(1280, 720, q);
  scan::Scanner s;
  const std::vector<Quad> quads = {q};
  for (auto _ : state) benchmark::DoNotOptimize(s.scan_regions_options(view(frame, 1280, 720), quads, state.range(0) != 0, false));
}
BENCHMARK(BM_QuadScan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BandScan(benchmark::State& state) {
  Quad q;
  const auto frame = make_frame(1280, 720, q);
  bands::BandScanner s;
  for (auto _ : state) benchmark::DoNotOptimize(s.scan(view(frame, 1280, 720), q));
}
BENCHMARK(BM_BandScan)->Unit(benchmark::kMicrosecond);

}  // namespace
