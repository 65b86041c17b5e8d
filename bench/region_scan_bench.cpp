// Time of one retail region scan (initial passes and reconciliation) of a 640x480 frame
// with one symbol through three quads, and of reconciliation alone over 64 candidates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "native-core/frame.h"
#include "native-core/region_scan.h"
#include "support/retail_scene.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

using bench_support::rect;
using bench_support::Scene;
using bench_support::ean13_scene;

void BM_RegionScan(benchmark::State& state) {
  const Scene s = ean13_scene();
  const std::vector<bc::Quad> quads{s.field, rect(s.field[0].x - 15, s.field[0].y - 8, s.field[2].x + 15, s.field[2].y + 8),
                                    rect(0, 0, 640, 480)};
  bc::region_scan::RegionScanner scanner;
  size_t barcodes = 0;
  for (auto _ : state) {
    auto r = scanner.scan(s.view, quads, bc::RegionScanOptions{});
    barcodes = r->frame.barcodes.size();
    benchmark::DoNotOptimize(r->frame.barcodes.data());
  }
  state.SetLabel("3 quads, " + std::to_string(barcodes) + " barcode(s)");
}
BENCHMARK(BM_RegionScan);

// 64 candidates with two detections each: one shared place and one of their own.
void BM_Reconcile(benchmark::State& state) {
  const Scene s = ean13_scene();
  std::vector<ex::Candidate> candidates(64);
  for (size_t i = 0; i < candidates.size(); ++i) {
    ex::Candidate& c = candidates[i];
    c.candidate_index = i;
    c.coverage = rect(0, 0, 640, 480);
    const double shift = double(i % 8);
    c.detections.push_back(ex::CandidateDetection{rect(100 + shift, 100, 400 + shift, 200), 5, 0, kDigits});
    c.detections.push_back(
        ex::CandidateDetection{rect(10.0 * double(i), 300, 10.0 * double(i) + 8, 310), 2, 0, kDigits});
  }
  for (auto _ : state) {
    bc::frame::Frame f = bc::frame::reconcile_image(candidates, s.view, bc::RegionScanOptions{});
    benchmark::DoNotOptimize(f.barcodes.data());
  }
}
BENCHMARK(BM_Reconcile);

}  // namespace
