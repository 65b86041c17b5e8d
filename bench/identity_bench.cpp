// Identity checks and conflict resolution against the image on a 640x480 frame with one
// symbol at 3 pixels per module: a continuity check between two edges 40 pixels apart
// (cold and warm cache), the facing-edge search, the pattern fit of one profile, and
// the conflict pass over two same-place detections of different digits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "native-core/frame.h"
#include "native-core/identity.h"
#include "support/retail_scene.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;
namespace id = bc::identity;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
constexpr std::array<uint8_t, 13> kOther = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

using bench_support::rect;
using bench_support::Scene;
using bench_support::ean13_scene;

id::Line edge(const Scene& s, double y) { return id::Line{{s.field[0].x, y}, {s.field[1].x, y}}; }

void BM_ConnectedColdCache(benchmark::State& state) {
  const Scene s = ean13_scene();
  bool connected = false;
  for (auto _ : state) {
    id::IdentityCache cache;
    id::BudgetPair budget{kMax, kMax};
    ex::WorkCounters work;
    connected = id::connected_cached(s.view, edge(s, 200.0), edge(s, 240.0), budget, work, cache);
    benchmark::DoNotOptimize(connected);
  }
  state.SetLabel(connected ? "connected, 81 rows" : "not connected");
}
BENCHMARK(BM_ConnectedColdCache);

void BM_ConnectedWarmCache(benchmark::State& state) {
  const Scene s = ean13_scene();
  id::IdentityCache cache;
  id::BudgetPair budget{kMax, kMax};
  ex::WorkCounters work;
  for (auto _ : state) {
    benchmark::DoNotOptimize(id::connected_cached(s.view, edge(s, 200.0), edge(s, 240.0), budget, work, cache));
  }
}
BENCHMARK(BM_ConnectedWarmCache);

void BM_GapEdges(benchmark::State& state) {
  const bc::Quad a = rect(100, 100, 400, 180);
  const bc::Quad b = rect(101, 200, 401, 280);
  for (auto _ : state) benchmark::DoNotOptimize(id::gap_edges(a, b));
}
BENCHMARK(BM_GapEdges);

void BM_PatternResidual(benchmark::State& state) {
  const Scene s = ean13_scene();
  std::array<double, bc::frame::kPatternSamples> values{};
  for (size_t k = 0; k < values.size(); ++k) {
    const double x = s.field[0].x + (k + 0.5) / 384.0 * (s.field[1].x - s.field[0].x);
    values[k] = 255.0 - s.pixels[240 * 640 + size_t(x)];
  }
  for (auto _ : state) benchmark::DoNotOptimize(bc::frame::pattern_residual(values, kDigits));
}
BENCHMARK(BM_PatternResidual);

// Support 3 of the printed digits against support 2 of others at one place: one
// pattern test (six profiles, twelve fits) rejects the weaker.
void BM_ResolveConflicts(benchmark::State& state) {
  const Scene s = ean13_scene();
  std::vector<ex::Candidate> candidates(2);
  candidates[0].detections.push_back(ex::CandidateDetection{s.field, 3, 0, kDigits});
  candidates[1].detections.push_back(ex::CandidateDetection{s.field, 2, 0, kOther});
  size_t kept = 0;
  std::vector<bc::frame::DetectionRef> list;
  for (auto _ : state) {
    list = {{0, 0}, {1, 0}};
    id::BudgetPair budget{kMax, kMax};
    bc::frame::Reconciliation counters;
    bc::frame::resolve_conflicts(candidates, list, s.view, budget, counters);
    kept = list.size();
  }
  state.SetLabel(std::to_string(kept) + " kept");
}
BENCHMARK(BM_ResolveConflicts);

}  // namespace
