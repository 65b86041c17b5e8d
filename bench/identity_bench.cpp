// Identity checks and conflict resolution against the image on a 640x480 frame with one
// symbol at 3 pixels per module: a continuity check between two edges 40 pixels apart
// (cold and warm cache), the facing-edge search, the pattern fit of one profile, and
// the conflict pass over two same-place detections of different digits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "native-core/ean.h"
#include "native-core/frame.h"
#include "native-core/identity.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;
namespace id = bc::identity;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
constexpr std::array<uint8_t, 13> kOther = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bc::Quad rect(double x0, double y0, double x1, double y1) { return bc::Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

struct Scene {
  std::vector<uint8_t> pixels;
  bc::sampling::ImageView view;
  bc::Quad field;
};

// Bars 150 pixels tall, edges area-averaged, light noise.
Scene scene() {
  Scene s;
  const uint64_t w = 640, h = 480;
  const double x0 = 177.5, module = 3.0, y0 = 165.0, y1 = 315.0;
  const auto modules = bc::ean::encode(kDigits);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 3.0);
  s.pixels.resize(w * h);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      double d = 0.0;
      if (double(y) >= y0 && double(y) < y1) {
        for (int k = 0; k < 8; ++k) {
          const double u = (double(x) + (k + 0.5) / 8.0 - x0) / module;
          if (u >= 0.0 && u < 95.0) d += modules[size_t(u)] / 8.0;
        }
      }
      s.pixels[y * w + x] = uint8_t(std::clamp(std::lround(225.0 - 195.0 * d + noise(rng)), 0L, 255L));
    }
  }
  s.view = *bc::sampling::ImageView::create(s.pixels.data(), s.pixels.size(), w, h, 1, w);
  s.field = rect(x0, y0, x0 + 95.0 * module, y1);
  return s;
}

id::Line edge(const Scene& s, double y) { return id::Line{{s.field[0].x, y}, {s.field[1].x, y}}; }

void BM_ConnectedColdCache(benchmark::State& state) {
  const Scene s = scene();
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
  const Scene s = scene();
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
  const Scene s = scene();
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
  const Scene s = scene();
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
