// Cross-engine merging and the linear fragment merge on lists of the sizes one frame gives.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native-core/region_json.h"
#include "scanner/acceptance/add_ons.h"
#include "scanner/acceptance/covered_regions.h"
#include "scanner/acceptance/duplicates.h"
#include "scanner/acceptance/linear_duplicates.h"
#include "scanner/acceptance/place.h"
#include "scanner/result.h"
#include "scanner/scanner.h"

namespace {

using dravik::acceptance::Read;
using dravik::Quad;
namespace acc = dravik::acceptance;

Quad polygon(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

Read read(const char* format, std::string text, uint64_t support, const Quad& q) {
  Read r;
  r.format = format;
  r.text = std::move(text);
  r.support = support;
  r.set_polygon(q);
  return r;
}

// n reads in a grid, every second one a near copy of the one before (another engine's read).
std::vector<Read> reads(int n) {
  std::vector<Read> out;
  for (int i = 0; i < n; ++i) {
    const int cell = i / 2;
    const double x = 60.0 * (cell % 20), y = 50.0 * (cell / 20) + (i % 2);
    out.push_back(read(i % 4 < 2 ? "EAN13" : "Code128", std::to_string(1000000 + cell), uint64_t(i % 7),
                       polygon(x, y, x + 50, y + 30)));
  }
  return out;
}

// A 640 × 480 grey image of pseudo-random vertical bars between x = 100 and 500.
struct BarImage {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480, 220);
  BarImage() {
    uint32_t s = 12345;
    std::vector<uint8_t> column(640, 220);
    for (int x = 100; x < 500;) {
      s = s * 1103515245u + 12345u;
      const int w = 2 + int((s >> 16) % 6);
      for (int k = 0; k < w && x < 500; ++k, ++x) column[x] = ((s >> 8) & 1) ? 30 : 220;
    }
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) pixels[y * 640 + x] = column[x];
  }
  dravik::Image image() const { return dravik::Image{pixels.data(), pixels.size(), 640, 480, 1, 640}; }
};

void BM_Overlap(benchmark::State& state) {
  const Quad a = polygon(10, 10, 300, 90);
  const Quad b{{{150, 0}, {420, 40}, {400, 130}, {140, 95}}};
  for (auto _ : state) benchmark::DoNotOptimize(acc::overlap(a, b));
}
BENCHMARK(BM_Overlap);

// Add-on transfer, duplicate removal and the region filter over n reads and 64 regions.
void BM_CrossEngineMerge(benchmark::State& state) {
  const std::vector<Read> base = reads(int(state.range(0)));
  std::vector<Read> base_regions;
  for (int i = 0; i < 64; ++i) {
    base_regions.push_back(read("Unknown", "", 0, polygon(37.0 * i, 20.0 * (i % 9), 37.0 * i + 80, 20.0 * (i % 9) + 40)));
    base_regions.back().entry = dravik::acceptance::Entry::kRegion;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Read> barcodes = base, regions = base_regions;
    barcodes[1].ean_add_on = "12";
    state.ResumeTiming();
    acc::apply_supplement_policy(barcodes, regions, 1, true);
    barcodes = acc::distinct(std::move(barcodes));
    acc::drop_covered_regions(regions, barcodes);
    regions = acc::distinct(std::move(regions));
    benchmark::DoNotOptimize(barcodes.data());
  }
}
BENCHMARK(BM_CrossEngineMerge)->Arg(8)->Arg(64)->Arg(1024);

// The fragment merge: duplicates dropped by overlap alone, without image samples.
void BM_LinearMergeDuplicates(benchmark::State& state) {
  const BarImage bars;
  const std::vector<Read> base = reads(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Read> list = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(dravik::acceptance::merge_fragments(std::move(list), bars.image()));
  }
}
BENCHMARK(BM_LinearMergeDuplicates)->Arg(8)->Arg(64)->Arg(1024);

// Two bands 100 px apart of one symbol joined after 101 profiles.
void BM_LinearMergeJoin(benchmark::State& state) {
  const BarImage bars;
  const std::vector<Read> base = {read("EAN13", "4006381333931", 5, polygon(100, 100, 300, 120)),
                                  read("EAN13", "4006381333931", 3, polygon(100, 200, 300, 220))};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Read> list = base;
    state.ResumeTiming();
    auto out = dravik::acceptance::merge_fragments(std::move(list), bars.image());
    if (out.size() != 1) state.SkipWithError("bands not joined");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LinearMergeJoin);

// The one-report join over n reads of the grid, every second one overlapping the one
// before (joined by overlap, without image samples), with no bar fields.
void BM_JoinSameSymbol(benchmark::State& state) {
  const BarImage bars;
  const std::vector<Read> base = reads(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Read> list = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(dravik::acceptance::join_same_symbol(std::move(list), {}, bars.image()));
  }
}
BENCHMARK(BM_JoinSameSymbol)->Arg(8)->Arg(64)->Arg(1024);

// Two bands 100 px apart of one Codabar symbol whose bars line up, without a bar field:
// 101 profiles stepped across.
void BM_JoinLinedUpBands(benchmark::State& state) {
  const BarImage bars;
  const std::vector<Read> base = {read("Codabar", "123456", 5, polygon(100, 100, 300, 120)),
                                  read("Codabar", "123456", 3, polygon(100, 200, 300, 220))};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Read> list = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(dravik::acceptance::join_same_symbol(std::move(list), {}, bars.image()));
  }
}
BENCHMARK(BM_JoinLinedUpBands);

// The report members of a diagnostics document for the retail pass's result over the bar
// image: built as values (range 0), against the frame report alone printed and parsed
// back, as the document once took it (range 1).
void BM_DiagnosticsReport(benchmark::State& state) {
  const BarImage bars;
  dravik::Scanner scanner;
  dravik::ScanFlags flags;
  flags.diagnostics = true;
  const auto result = scanner.scan_with_coverage(bars.image(), flags, {});
  if (!result) {
    state.SkipWithError("scan failed");
    return;
  }
  const bool text = state.range(0) == 1;
  for (auto _ : state) {
    dravik::json::Value doc = dravik::json::Value::object();
    if (text) {
      doc["scan"] = dravik::json::Value::parse(barcode_research_core::region_json::frame_json(result->scan));
    } else {
      result->write_report(doc);
    }
    benchmark::DoNotOptimize(doc);
  }
  state.counters["candidates"] = double(result->scan.frame.candidates.size());
  state.counters["proposals"] = double(result->proposals.size());
}
BENCHMARK(BM_DiagnosticsReport)->Arg(0)->Arg(1);

}  // namespace
