#include <benchmark/benchmark.h>

#include <vector>

#include "native-core/experiment.h"
#include "native-core/multi_scan.h"
#include "native-core/scan.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
namespace ms = barcode_research_core::multi_scan;
namespace ex = barcode_research_core::experiment;

const Quad kRegion{Point{20, 30}, Point{1020, 60}, Point{1000, 360}, Point{10, 330}};

// The dense plan at cap 128 of a 1000 x 300 px region: sequence B and its completion.
void BM_ScaledPlanAllowanceDense(benchmark::State& state) {
  const auto t = *barcode_research_core::scan::transform(kRegion);
  ms::PlanScratch scratch;
  for (auto _ : state) {
    ex::WorkCounters w;
    benchmark::DoNotOptimize(ms::scaled_plan_allowance(t, 512, w, std::nullopt, true, false, 128, scratch));
  }
}
BENCHMARK(BM_ScaledPlanAllowanceDense);

// A plan with a scale hint and a large allowance: sequence A over every line and piece.
void BM_ScaledPlanAllowanceHinted(benchmark::State& state) {
  const auto t = *barcode_research_core::scan::transform(kRegion);
  ms::PlanScratch scratch;
  for (auto _ : state) {
    ex::WorkCounters w;
    benchmark::DoNotOptimize(ms::scaled_plan_allowance(t, 4096, w, 400.0, false, false, 128, scratch));
  }
}
BENCHMARK(BM_ScaledPlanAllowanceHinted);

// The widening density plan (cap 128, then 256) at allowance 512.
void BM_ScaledPlanDensityWidened(benchmark::State& state) {
  const auto t = *barcode_research_core::scan::transform(kRegion);
  ms::PlanScratch scratch;
  for (auto _ : state) {
    ex::WorkCounters w;
    benchmark::DoNotOptimize(ms::scaled_plan_density(t, 512, w, std::nullopt, true, false, scratch));
  }
}
BENCHMARK(BM_ScaledPlanDensityWidened);

// Probe lines cut by 8 detections.
void BM_UnresolvedPlan(benchmark::State& state) {
  const auto t = *barcode_research_core::scan::transform(kRegion);
  std::vector<ex::CandidateDetection> dets(8);
  for (size_t i = 0; i < dets.size(); ++i) {
    const double x = 80.0 + 110.0 * double(i);
    dets[i].polygon = Quad{Point{x, 0}, Point{x + 60, 0}, Point{x + 60, 400}, Point{x, 400}};
  }
  ms::PlanScratch scratch;
  for (auto _ : state) {
    ex::WorkCounters w;
    benchmark::DoNotOptimize(
        ms::unresolved_plan(t, std::span<const ex::CandidateDetection>(dets), 4096, w, scratch));
  }
}
BENCHMARK(BM_UnresolvedPlan);

}  // namespace
