/*
 * Times the claim and plan-reuse steps of the multi-symbol scan on hand-made inputs, without
 * running a scan to get them. Frame, candidates and plan are built before the timed loops. What
 * separates the benchmarks is the lifetime of ClaimState: a new one per iteration measures work
 * from scratch, while one kept across iterations measures the cached path. The scratch buffers are
 * kept in each case, so their growth weighs on the early iterations only.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/multi_scan.h"
#include "native-core/scan.h"
#include "native-core/verified_coverage.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
namespace ms = barcode_research_core::multi_scan;
namespace vc = barcode_research_core::multi_scan::verified_coverage;
namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;

constexpr uint64_t kW = 640, kH = 480;

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// A grey frame with bars of 4 px modules over rows 100..380 and columns 100..540.
std::vector<uint8_t> striped() {
  std::vector<uint8_t> px(kW * kH, 200);
  std::mt19937 rng(5);
  // One entry for each 4 pixel column of the frame; the bars use entries 25 to 134.
  std::vector<uint8_t> modules(kW / 4 + 1);
  for (auto& m : modules) m = uint8_t(rng() & 1);
  for (uint64_t y = 100; y < 380; ++y) {
    for (uint64_t x = 100; x < 540; ++x) px[y * kW + x] = modules[x / 4] ? 30 : 220;
  }
  return px;
}

// Three candidates over one symbol (a full-frame one with 40 reads and two windows),
// two detections each: the claims of one scan policy stage.
std::vector<ex::Candidate> candidates() {
  std::vector<ex::Candidate> cands(3);
  const std::array<uint8_t, 13> digits{4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  for (size_t c = 0; c < cands.size(); ++c) {
    // The windows shrink by 5 pixels a side with c: x runs from 95 to 545 for c = 1 and from 100
    // to 540 for c = 2.
    cands[c].coverage = c == 0 ? rect(0, 0, kW, kH) : rect(90.0 + 5 * c, 150, 550.0 - 5 * c, 330);
    for (int k = 0; k < 2; ++k) {
      ex::CandidateDetection d;
      // Moved by a pixel per candidate, so the detections overlap almost fully without being
      // identical.
      d.polygon = rect(120.0 + c, 200.0 + 40 * k, 500.0 - c, 230.0 + 40 * k);
      d.support = 3;
      d.digits = digits;
      cands[c].detections.push_back(d);
    }
    for (int i = 0; i < 40; ++i) {
      ex::Observation o;
      o.position = 0.3 + 0.01 * i;
      o.start = 0.2;
      o.end = 0.8;
      o.digits = digits;
      // The last digit alternates, so 20 of the 40 reads agree with the detections' digits and 20
      // differ from them in that digit.
      o.digits[12] = uint8_t(i % 2 == 0 ? 1 : 2);
      cands[c].observations.push_back(o);
    }
  }
  return cands;
}

// A first call: every detection extended by the correlation walk and vetted.
void BM_VerifiedClaimsFirstCall(benchmark::State& state) {
  const auto px = striped();
  const auto view = *sp::ImageView::create(px.data(), px.size(), kW, kH, 1, kW);
  const auto cands = candidates();
  vc::ClaimScratch scratch;
  for (auto _ : state) {
    // Declared inside the loop so that no iteration finds extensions cached by the one before, and
    // each starts with the full budget.
    vc::ClaimState s;
    s.claim_check_budget = 200000;
    ex::WorkCounters w;
    benchmark::DoNotOptimize(vc::verified_claims(std::span<const ex::Candidate>(cands), s, w, view, scratch));
    state.counters["samples"] = double(w.extension_samples);
    state.counters["checks"] = double(w.reuse_checks);
  }
}
BENCHMARK(BM_VerifiedClaimsFirstCall);

// A later call of the same scan: every extension comes from the cache.
void BM_VerifiedClaimsCached(benchmark::State& state) {
  const auto px = striped();
  const auto view = *sp::ImageView::create(px.data(), px.size(), kW, kH, 1, kW);
  const auto cands = candidates();
  vc::ClaimScratch scratch;
  vc::ClaimState s;
  // The largest 64-bit value, because this one state has to serve every iteration.
  s.claim_check_budget = ~uint64_t{0};
  ex::WorkCounters first;
  // Untimed call that fills the cache in `s`; without it the first timed iteration would do the
  // full work.
  vc::verified_claims(std::span<const ex::Candidate>(cands), s, first, view, scratch);
  for (auto _ : state) {
    ex::WorkCounters w;
    benchmark::DoNotOptimize(vc::verified_claims(std::span<const ex::Candidate>(cands), s, w, view, scratch));
  }
}
BENCHMARK(BM_VerifiedClaimsCached);

// A dense retry plan of 128 Segments cut by 6 claims.
void BM_ReusePlan(benchmark::State& state) {
  const auto t = *barcode_research_core::scan::transform(rect(0, 0, kW, kH));
  ex::WorkCounters pw;
  // The plan's own work goes to `pw`, apart from the counters of the timed calls.
  const auto plan = *ms::scaled_plan_allowance(t, 512, pw, std::nullopt, true, false, 128);
  std::vector<Quad> claims;
  // Claims are 60 pixels wide with gaps of 30, stepping down to the right: the first spans x 50 to
  // 110 and y 60 to 300, the last x 500 to 560 and y 210 to 400.
  for (int i = 0; i < 6; ++i) claims.push_back(rect(50.0 + 90 * i, 60.0 + 30 * i, 110.0 + 90 * i, 300.0 + 20 * i));
  vc::ReuseScratch scratch;
  for (auto _ : state) {
    // A new state gives each iteration the same budget, so they all do the same work.
    vc::ClaimState s;
    s.claim_check_budget = 200000;
    ex::WorkCounters w;
    benchmark::DoNotOptimize(vc::reuse_plan(t, plan, claims, s, w, scratch));
  }
}
BENCHMARK(BM_ReusePlan);

}  // namespace
