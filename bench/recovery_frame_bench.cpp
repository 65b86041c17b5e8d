// Time of the recovery engine's frame level on the retail scene (640x480, one symbol at
// 3 pixels a module): reconciliation of 64 candidates of 3 detections each with the
// identity checks off and on (default budgets), and one identity check on the coarse
// path (two rows across the bars 40 pixels apart) and on the dense path (the second row
// shifted by half a module).
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <vector>

#include "recovery-core/frame.h"
#include "support/retail_scene.h"

namespace bc = barcode_research_core;
namespace rc = dravik_recovery_core;
namespace bid = barcode_research_core::identity;

namespace {

using bench_support::ean13_scene;
using bench_support::kSceneDigits;
using bench_support::rect;
using bench_support::Scene;

// Per candidate: the upper and the lower band of the bar field (50 px apart, so that
// the gap test between them runs an identity check), shifted by up to 7 px, and a small
// detection of its own.
std::vector<rc::experiment::Candidate> candidates_of(const Scene& s) {
  std::vector<rc::experiment::Candidate> candidates(64);
  const double left = s.field[0].x, right = s.field[1].x;
  for (size_t i = 0; i < candidates.size(); ++i) {
    rc::experiment::Candidate& c = candidates[i];
    c.candidate_index = i;
    c.coverage = rect(0, 0, 640, 480);
    const double shift = double(i % 8);
    c.detections.push_back({rect(left + shift, 165, right + shift, 215), 4, 0, kSceneDigits});
    c.detections.push_back({rect(left + shift, 265, right + shift, 315), 3, 0, kSceneDigits});
    c.detections.push_back({rect(10.0 * double(i), 400, 10.0 * double(i) + 8, 410), 2, 0, kSceneDigits});
  }
  return candidates;
}

void BM_RecoveryReconcile(benchmark::State& state) {
  const Scene s = ean13_scene();
  const std::vector<rc::experiment::Candidate> candidates = candidates_of(s);
  rc::RecoveryScanOptions options;
  options.identity_checks = state.range(0) != 0;
  rc::frame::Frame f;
  for (auto _ : state) {
    f = rc::frame::reconcile_image(candidates, s.view, options);
    benchmark::DoNotOptimize(f.barcodes.data());
  }
  const auto& r = f.reconciliation;
  state.SetLabel(std::string(options.identity_checks ? "identity on: " : "identity off: ") +
                 std::to_string(f.barcodes.size()) + " barcodes, " + std::to_string(r.comparisons) +
                 " comparisons, " + std::to_string(r.source_pairs) + " identity checks, " +
                 std::to_string(r.source_pixels) + " samples");
}
BENCHMARK(BM_RecoveryReconcile)->Arg(0)->Arg(1);

void BM_SameTextIdentity(benchmark::State& state) {
  const Scene s = ean13_scene();
  const double left = s.field[0].x, right = s.field[1].x;
  const bool dense = state.range(0) != 0;
  const bid::Line a{{left, 200.0}, {right, 200.0}};
  const bid::Line b = dense ? bid::Line{{left + 1.5, 201.0}, {right + 1.5, 201.0}} : bid::Line{{left, 240.0}, {right, 240.0}};
  bool same = false;
  rc::experiment::WorkCounters work;
  for (auto _ : state) {
    bid::BudgetPair budget{0, std::numeric_limits<uint64_t>::max()};
    work = {};
    rc::frame::Reconciliation counters;
    same = rc::frame::same_text_identity(s.view, a, b, budget, work, counters);
    benchmark::DoNotOptimize(same);
  }
  state.SetLabel(std::string(dense ? "dense: " : "coarse: ") + (same ? "same, " : "not same, ") +
                 std::to_string(work.continuity_samples) + " samples");
}
BENCHMARK(BM_SameTextIdentity)->Arg(0)->Arg(1);

}  // namespace
