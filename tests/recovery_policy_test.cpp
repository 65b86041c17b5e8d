// The recovery engine's scan policy: the multiple-barcode test, its claims, the line
// limits of discovery and the sweeps, the retry limit and reserve, plans with the
// structural skip, neighbour lines and the final assembly, stage by stage over the
// call's state or through the whole policy.
#include "recovery-core/experiment/scan_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace rc = dravik_recovery_core;
namespace rx = dravik_recovery_core::experiment;
namespace rm = dravik_recovery_core::multi_scan;
namespace rv = dravik_recovery_core::multi_scan::verified_coverage;
using barcode_research_core::Quad;
using dravik_test::view_of;
using RP = rx::RecoveryPolicy;

namespace {

constexpr const char* kCode = "4006381333931";
const std::array<uint8_t, 13> kDigits = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kOther = dravik_test::ean13_digits("5901234123457");

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

rx::CandidateDetection detection(const Quad& q, uint64_t support, const std::array<uint8_t, 13>& digits) {
  return rx::CandidateDetection{q, support, 0, digits};
}

rx::Candidate candidate_with(const Quad& coverage, std::vector<rx::CandidateDetection> detections = {}) {
  rx::Candidate c;
  c.coverage = coverage;
  c.detections = std::move(detections);
  return c;
}

// A call over `quads` with the budget pair of `options`, before its initial pass. The
// call refers to its image view and quads, so they live here beside it.
struct Call {
  rx::Experiment e;
  bc::sampling::ImageView view;
  std::vector<Quad> quads;
  rx::PolicyCall<RP> call;
  Call(const bc::sampling::ImageView& v, std::vector<Quad> q, const rc::RecoveryScanOptions& options)
      : view(v), quads(std::move(q)), call(e, view, quads) {
    RP::budget_pair(call, options, true);
  }
};

// A rendered symbol (3 px/module) on a 480 x 240 frame of noise and clutter, so that
// every line through the frame has contrast, and its bar field.
dravik_test::StripesFrame symbol_frame() {
  dravik_test::SymbolPlacement p{240.0, 120.0, 0.0, 3.0, 40};
  p.text = kCode;
  return dravik_test::ean13_frame(480, 240, {p}, 3, 0.5, 4.0, true);
}

}  // namespace

TEST(RecoveryPolicy, MultipleInitial) {
  const Quad q = rect(100, 100, 200, 130);
  const auto shifted = [](const Quad& a, double dx) {
    Quad b = a;
    for (auto& p : b) p.x += dx;
    return b;
  };
  struct Case {
    const char* name;
    std::vector<rx::CandidateDetection> detections;
    bool multiple;
  };
  std::vector<Case> cases{
      {"none", {}, false},
      {"one", {detection(q, 2, kDigits)}, false},
      {"equal digits 2 px apart", {detection(q, 2, kDigits), detection(shifted(q, 102.0), 2, kDigits)}, false},
      {"equal digits 2.5 px apart", {detection(q, 2, kDigits), detection(shifted(q, 102.5), 2, kDigits)}, true},
      {"other digits, one polygon", {detection(q, 2, kDigits), detection(q, 2, kOther)}, true},
      {"64 copies", std::vector<rx::CandidateDetection>(64, detection(q, 1, kDigits)), false},
      {"65 copies", std::vector<rx::CandidateDetection>(65, detection(q, 1, kDigits)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(rm::multiple_initial(c.detections), c.multiple) << c.name;

  // The candidates' detections, then the extra ones.
  const std::vector<rx::Candidate> candidates{candidate_with(q, {detection(q, 3, kDigits)})};
  const std::vector<rx::CandidateDetection> same{detection(q, 2, kDigits)};
  const std::vector<rx::CandidateDetection> other{detection(q, 2, kOther)};
  EXPECT_FALSE(rm::multiple_initial(std::span<const rx::Candidate>(candidates), same));
  EXPECT_TRUE(rm::multiple_initial(std::span<const rx::Candidate>(candidates), other));
}

// The recovery claim rules on the recovery records, over a flat image (no extension).
TEST(RecoveryPolicy, Claims) {
  const dravik_test::Image flat = dravik_test::make_image(400, 300, 1, 0, 128);
  const Quad q = rect(150, 100, 280, 160);
  const Quad frame = rect(0, 0, 399, 299);
  // A blocking interval with D's digits along y = 130 across the claim.
  rx::Candidate blocking = candidate_with(frame);
  rx::Observation o;
  o.axis = 0;
  o.position = 130.5 / 299.0;
  o.start = 100.0 / 399.0;
  o.end = 300.0 / 399.0;
  o.digits = kDigits;
  o.kind = 1;
  blocking.observations.push_back(o);
  struct Case {
    const char* name;
    std::vector<rx::Candidate> candidates;
    uint64_t check_budget;
    size_t claims;
    uint64_t rejected, capped;
  };
  std::vector<Case> cases{
      {"support-1 detection of other digits overlapping",
       {candidate_with(frame, {detection(q, 2, kDigits)}), candidate_with(frame, {detection(rect(200, 110, 260, 150), 1, kOther)})},
       100, 1, 0, 0},
      {"blocking interval with D's digits", {candidate_with(frame, {detection(q, 2, kDigits)}), blocking}, 100, 0, 1, 0},
      {"two candidates, one polygon",
       {candidate_with(frame, {detection(q, 2, kDigits)}), candidate_with(frame, {detection(q, 3, kDigits)})},
       100, 1, 0, 0},
      {"no checks, two digit strings",
       {candidate_with(frame, {detection(q, 2, kDigits)}), candidate_with(frame, {detection(rect(300, 200, 390, 260), 2, kOther)})},
       0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    rv::ClaimState state;
    state.claim_check_budget = c.check_budget;
    rx::WorkCounters w;
    const auto claims = rv::verified_claims(std::span<const rx::Candidate>(c.candidates), state, w, view_of(flat));
    EXPECT_EQ(claims.size(), c.claims) << c.name;
    EXPECT_EQ(w.reuse_claims, c.claims) << c.name;
    EXPECT_EQ(w.reuse_claims_rejected, c.rejected) << c.name;
    EXPECT_EQ(w.reuse_checks_capped, c.capped) << c.name;
  }
}

// Discovery and the sweeps under the path limits, through the whole policy.
TEST(RecoveryPolicy, PathLimits) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const Quad full = rect(0, 0, 479, 239);
  const Quad window = s.truths[0];
  struct Case {
    const char* name;
    std::vector<Quad> quads;
    uint64_t candidate_paths, total_paths;
    std::vector<uint64_t> discovery, pending;  // per candidate; pending only checked when given
    bool sweeps;                               // retry or neighbour lines may follow discovery
  };
  const std::vector<Case> cases{
      {"full frame, 10 paths", {full}, 10, 64, {10}, {}, false},
      {"window, 64 paths", {window}, 64, 64, {5}, {}, true},
      {"total 3 over a window and the full frame", {window, full}, 64, 3, {1, 2}, {4, 8}, false},
      {"no candidate paths", {window, full}, 0, 64, {0, 0}, {5, 10}, false},
  };
  for (const Case& c : cases) {
    rc::RecoveryScanOptions o;
    o.max_candidate_paths = c.candidate_paths;
    o.max_total_paths = c.total_paths;
    // Discovery alone: the lines it ran and the requests it refused.
    Call call(view, c.quads, o);
    RP::initial_pass(call.call);
    RP::discovery_lines(call.call);
    for (size_t i = 0; i < c.quads.size(); ++i) {
      const auto& w = call.call.candidates[i].work;
      EXPECT_EQ(w.discovery_paths, c.discovery[i]) << c.name << " " << i;
      if (!c.pending.empty()) EXPECT_EQ(w.retry_paths_pending, c.pending[i]) << c.name << " " << i;
    }
    // The whole policy: no line after discovery where the limits leave none.
    rx::Experiment e;
    const auto r = e.scan_policy(view, c.quads, o, true);
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->size(), c.quads.size()) << c.name;
    for (size_t i = 0; i < r->size(); ++i) {
      const auto& w = (*r)[i].work;
      EXPECT_EQ(w.discovery_paths, c.discovery[i]) << c.name << " " << i;
      if (!c.sweeps) EXPECT_EQ(w.retry_paths, w.discovery_paths) << c.name << " " << i;
      EXPECT_LE(w.retry_paths, std::max<uint64_t>(c.candidate_paths, 0)) << c.name;
      EXPECT_TRUE((*r)[i].discovery_done) << c.name;
    }
  }
  {  // The full-frame window's discovery lines run without local decoders and interior retry.
    rc::RecoveryScanOptions o;
    o.max_candidate_paths = 10;
    rx::Experiment e;
    const auto r = e.scan_policy(view, std::vector<Quad>{full}, o, true);
    ASSERT_TRUE(r.ok());
    const auto& w = (*r)[0].work;
    EXPECT_EQ(w.discovery_paths, 10u);
    EXPECT_EQ(w.low_contrast, 0u);
    EXPECT_EQ(w.bias_paths, 10u);
    EXPECT_EQ(w.cleanup_paths, 0u);
    EXPECT_EQ(w.interior_paths, 0u);
  }
  {  // No quad: an empty list, and L = min(64, max_candidate_paths).
    for (const uint64_t paths : {0u, 10u, 64u, 4096u}) {
      rc::RecoveryScanOptions o;
      o.max_candidate_paths = paths;
      Call c(view, {}, o);
      RP::initial_pass(c.call);
      RP::retry_limit(c.call);
      EXPECT_EQ(c.call.retry_limit, std::min<uint64_t>(64, paths));
      rx::Experiment e;
      const auto r = e.scan_policy(view, {}, o, true);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(r->empty());
    }
  }
}

// The budgeted assembly stage needs 10,000 checks left after the initial pass.
TEST(RecoveryPolicy, BudgetedAssemblyFloor) {
  const auto s = symbol_frame();
  for (const uint64_t checks : {9999u, 10000u}) {
    Call c(view_of(s.image), {s.truths[0]}, rc::RecoveryScanOptions{});
    RP::initial_pass(c.call);
    ASSERT_GE(c.call.candidates[0].observations.size(), 2u);
    c.call.budget.checks = checks;
    const uint64_t before = c.call.candidates[0].work.association_checks;
    RP::budgeted_assembly(c.call);
    const bool ran = c.call.candidates[0].work.association_checks != before;
    EXPECT_EQ(ran, checks >= 10000) << checks;
    EXPECT_EQ(!c.call.extra_detections.empty(), checks >= 10000) << checks;
  }
}

TEST(RecoveryPolicy, RetryLimitAndReserve) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad q = rect(20, 20, 280, 180);
  struct Case {
    const char* name;
    std::vector<rx::CandidateDetection> detections, extra;
    uint64_t candidate_paths;
    uint64_t limit, reserve, selected;  // selected: of a candidate with 5 discovery lines
  };
  const std::vector<Case> cases{
      {"two digit strings", {detection(q, 2, kDigits), detection(q, 2, kOther)}, {}, 4096, 192, 16, 192},
      {"two digit strings, 64 paths", {detection(q, 2, kDigits), detection(q, 2, kOther)}, {}, 64, 64, 8, 64},
      {"an extra detection of other digits", {detection(q, 2, kDigits)}, {detection(q, 1, kOther)}, 4096, 192, 16, 192},
      {"support 4", {detection(q, 4, kDigits)}, {}, 64, 10, 0, 5},
      {"support 4 from the budgeted assembly", {detection(q, 1, kDigits)}, {detection(q, 4, kDigits)}, 64, 10, 0, 5},
      {"support 2", {detection(q, 2, kDigits)}, {}, 64, 16, 4, 16},
      {"nothing read", {}, {}, 64, 64, 8, 64},
      {"nothing read, 20 paths", {}, {}, 20, 20, 4, 20},
  };
  for (const Case& c : cases) {
    rc::RecoveryScanOptions o;
    o.max_candidate_paths = c.candidate_paths;
    Call call(view_of(flat), {q}, o);
    call.call.candidates = {candidate_with(q, c.detections)};
    call.call.candidates[0].work.discovery_paths = 5;
    call.call.extra_detections = c.extra;
    RP::retry_limit(call.call);
    RP::candidate_limits(call.call);
    RP::retry_reserve(call.call);
    EXPECT_EQ(call.call.retry_limit, c.limit) << c.name;
    EXPECT_EQ(call.call.retry_reserve, c.reserve) << c.name;
    EXPECT_EQ(call.call.candidates[0].work.selected_retry_limit, c.selected) << c.name;
  }
}

// Plans: the allowance after the reserve, and the structural skip of candidates whose
// discovery lines found no bar structure.
TEST(RecoveryPolicy, PlansAndStructuralSkip) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad q = rect(20, 20, 280, 180);
  struct Case {
    uint64_t discovery_paths, accepted, runs;
    bool skipped;
  };
  // The plan of a candidate with the given counters; the plan allowance is
  // 64 - retry_paths - 8 reserved.
  const auto plan_of = [&](uint64_t discovery_paths, uint64_t accepted, uint64_t runs, rx::WorkCounters& w) {
    Call call(view_of(flat), {q}, rc::RecoveryScanOptions{});
    call.call.candidates = {candidate_with(q)};
    auto& cw = call.call.candidates[0].work;
    cw.discovery_paths = discovery_paths;
    cw.retry_paths = discovery_paths;
    cw.accepted_paths = accepted;
    cw.max_run_count = runs;
    cw.selected_retry_limit = 64;
    call.call.retry_reserve = 8;
    RP::plans(call.call);
    w = cw;
    EXPECT_TRUE(call.call.plans[0].has_value());
    return call.call.plans[0] ? call.call.plans[0]->segments.size() : size_t(0);
  };
  for (const Case& c : {Case{10, 0, 29, true}, Case{5, 0, 29, true}, Case{10, 0, 30, false}, Case{7, 0, 29, false},
                        Case{5, 1, 29, false}}) {
    rx::WorkCounters w, kept;
    const size_t planned = plan_of(c.discovery_paths, c.accepted, c.runs, w);
    const size_t full = plan_of(c.discovery_paths, 1, c.runs, kept);  // never skipped
    const std::string name = std::to_string(c.discovery_paths) + " lines, " + std::to_string(c.runs) + " runs";
    EXPECT_GT(full, 0u) << name;
    EXPECT_LE(full, 64 - c.discovery_paths - 8) << name;
    EXPECT_EQ(planned, c.skipped ? 0 : full) << name;
    EXPECT_EQ(w.structural_retry_skipped, c.skipped ? full : 0) << name;
  }
  {  // More retry paths than the limit leave no allowance (no wrap).
    Call call(view_of(flat), {q}, rc::RecoveryScanOptions{});
    call.call.candidates = {candidate_with(q)};
    call.call.candidates[0].work.retry_paths = 70;
    call.call.candidates[0].work.selected_retry_limit = 64;
    call.call.retry_reserve = 8;
    call.call.candidates[0].work.accepted_paths = 1;
    RP::plans(call.call);
    EXPECT_TRUE(call.call.plans[0]->segments.empty());
  }
}

// Neighbour lines: at most 64 (the cap counted once), only inside the region.
TEST(RecoveryPolicy, NeighbourLines) {
  const dravik_test::Image flat = dravik_test::make_image(220, 120, 1, 0, 128);
  const Quad q = rect(10, 10, 210, 110);
  const auto read_at = [](double position, float cost) {
    rx::Observation o;
    o.position = position;
    o.start = 0.2;
    o.end = 0.8;
    o.cost = cost;
    o.digits = kDigits;
    return o;
  };
  struct Case {
    const char* name;
    std::vector<double> positions;
    size_t segments;
    uint64_t capped;
    bool positive;  // every Segment on the positive side of the one read
  };
  // Fifteen reads of four Segments, one near the edge of two, and one whose third
  // Segment would be the 65th.
  std::vector<Case> cases{{"read at position 0", {0.0}, 2, 0, true}, {"cut mid-read", {}, 64, 1, false}};
  for (int k = 0; k < 15; ++k) cases[1].positions.push_back(0.05 + 0.05 * k);
  cases[1].positions.push_back(0.995);
  cases[1].positions.push_back(0.9);
  cases[1].positions.push_back(0.5);
  for (const Case& c : cases) {
    Call call(view_of(flat), {q}, rc::RecoveryScanOptions{});
    call.call.candidates = {candidate_with(q)};
    float cost = 0.001f;
    for (const double p : c.positions) {
      call.call.candidates[0].observations.push_back(read_at(p, cost));
      cost += 0.001f;
    }
    call.call.plans.push_back(bc::experiment::CandidatePlan{*bc::scan::transform(q), {}});
    RP::neighbour_lines(call.call);
    const auto& list = call.call.extensions[0];
    EXPECT_EQ(list.size(), c.segments) << c.name;
    EXPECT_EQ(call.call.candidates[0].work.sampling_plan_capped, c.capped) << c.name;
    EXPECT_EQ(call.call.candidates[0].work.retry_paths_pending, c.segments) << c.name;
    if (c.positive) {
      for (const auto& s : list) EXPECT_GT(s.position, 0.0) << c.name;
    }
  }
}

TEST(RecoveryPolicy, TruncatedFinalAssemblyKeepsEarlierDetections) {
  const dravik_test::Image flat = dravik_test::make_image(220, 120, 1, 0, 128);
  const Quad q = rect(10, 10, 210, 110);
  struct Case {
    uint64_t truncated, retry_paths;
    size_t detections;
    uint64_t retained;
  };
  for (const Case& c : {Case{1, 1, 2, 2}, Case{0, 1, 0, 0}, Case{1, 0, 2, 0}}) {
    Call call(view_of(flat), {q}, rc::RecoveryScanOptions{});
    call.call.candidates = {candidate_with(q, {detection(q, 2, kDigits), detection(q, 2, kDigits)})};
    call.call.candidates[0].work.association_truncated = c.truncated;
    call.call.candidates[0].work.retry_paths = c.retry_paths;
    call.call.plans.push_back(bc::experiment::CandidatePlan{*bc::scan::transform(q), {}});
    call.call.budget = {0, 0};
    RP::final_assembly(call.call);
    EXPECT_EQ(call.call.candidates[0].detections.size(), c.detections) << c.truncated << "/" << c.retry_paths;
    EXPECT_EQ(call.call.candidates[0].work.retained_initial_detections, c.retained)
        << c.truncated << "/" << c.retry_paths;
  }
}
