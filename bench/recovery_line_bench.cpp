// Time of the line decoding policy per 512-sample line, in the recovery and in the
// very-high engine, with its switches off (the initial pass) and on (retry lines); and of
// the recovery engine's budgeted assembly with the strong-read switch on over 100, 1,000
// and 10,000 single-read lines at the scan's default association budget.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/scan.h"
#include "recovery-core/experiment.h"

namespace bc = barcode_research_core;
namespace ex = bc::experiment;
namespace rc = dravik_recovery_core::experiment;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

// A 512-sample profile of the symbol at 4 samples per module from sample 60, each
// sample the mean of 8 sub-samples, with light noise.
std::vector<float> line_profile() {
  const auto modules = bc::ean::encode(kDigits);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<float> profile(512);
  for (size_t i = 0; i < profile.size(); ++i) {
    double v = 0.0;
    for (int s = 0; s < 8; ++s) {
      const double u = (double(i) + (s + 0.5) / 8.0 - 60.0) / 4.0;
      if (u >= 0.0 && u < 95.0) v += modules[size_t(u)];
    }
    profile[i] = float(std::clamp(0.05 + 0.9 * v / 8.0 + noise(rng), 0.0, 1.0));
  }
  return profile;
}

template <class Experiment, class Candidate>
void collect(benchmark::State& state) {
  const std::vector<float> profile = line_profile();
  const bool switches = state.range(0) != 0;
  Experiment e;
  Candidate c;
  for (auto _ : state) {
    e.profile.assign(profile.begin(), profile.end());
    c.observations.clear();
    e.collect_policy(0, c.work, c, switches, switches, 0.5, -0.15, 1.15);
    benchmark::DoNotOptimize(c.observations.data());
  }
  state.SetLabel(std::string(switches ? "switches on, " : "switches off, ") + std::to_string(c.observations.size()) +
                 " observation(s)");
}

void BM_RecoveryCollectPolicy(benchmark::State& state) { collect<rc::Experiment, rc::Candidate>(state); }
BENCHMARK(BM_RecoveryCollectPolicy)->Arg(0)->Arg(1);

void BM_RetailCollectPolicy(benchmark::State& state) { collect<ex::Experiment, ex::Candidate>(state); }
BENCHMARK(BM_RetailCollectPolicy)->Arg(0)->Arg(1);

// n strong reads (cost 0.05, margin 0.2), one per line 4 pixels apart, each with digits
// of its own: no two chain, so every chain that the budget lets form goes to the
// strong-read step and its search across the lines.
void BM_RecoveryAssemblyStrongReads(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<uint8_t> pixels(64 * 64, 200);
  const auto view = *bc::sampling::ImageView::create(pixels.data(), pixels.size(), 64, 64, 1, 64);
  const double height = 4.0 * double(n);
  const auto t = *bc::scan::transform(bc::Quad{{{0.0, 0.0}, {400.0, 0.0}, {400.0, height}, {0.0, height}}});
  std::vector<rc::Observation> observations(n);
  for (size_t i = 0; i < n; ++i) {
    rc::Observation& o = observations[i];
    o.position = (double(i) + 0.5) / double(n);
    o.start = 0.1;
    o.end = 0.9;
    o.cost = 0.05f;
    o.margin = 0.2f;
    for (size_t k = 0, v = i; k < 12; ++k, v /= 10) o.digits[k] = uint8_t(v % 10);
  }
  rc::AssemblyScratch scratch;
  size_t detections = 0;
  uint64_t checks = 0;
  for (auto _ : state) {
    rc::WorkCounters work;
    rc::AssociationBudget budget{200000, 2000000};
    auto d = rc::assemble_many_budget_options<rc::Observation>(view, t, observations, work, true, budget, true,
                                                                scratch);
    detections = d.size();
    checks = work.association_checks;
    benchmark::DoNotOptimize(d.data());
  }
  state.SetLabel(std::to_string(detections) + " detections, " + std::to_string(checks) + " checks");
  state.SetComplexityN(int64_t(n));
}
BENCHMARK(BM_RecoveryAssemblyStrongReads)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

}  // namespace
