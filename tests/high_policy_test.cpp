// The high build's scan policy over the research records, linked with the high build's
// versions (its line policy decodes every line): discovery offers all ten lines to every
// candidate with the options' switches, a candidate may spend up to max_candidate_paths
// lines whatever its reads' support, plans keep no reserve, saturate their allowance and
// follow the candidate mask, and nothing before the final assembly spends association
// work or writes the counters the high report leaves out.
#include "recovery-core/experiment/scan_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace ex = barcode_research_core::experiment;
using barcode_research_core::Quad;
using dravik_test::view_of;
using HP = dravik_recovery_core::experiment::HighPolicy;

namespace {

constexpr const char* kCode = "4006381333931";
const std::array<uint8_t, 13> kDigits = dravik_test::ean13_digits(kCode);

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// A call over `quads` with the budget pair of `options`, before its initial pass. The
// call refers to its image view and quads, so they live here beside it.
struct Call {
  ex::Experiment e;
  bc::sampling::ImageView view;
  std::vector<Quad> quads;
  dravik_recovery_core::experiment::PolicyCall<HP> call;
  Call(const bc::sampling::ImageView& v, std::vector<Quad> q, const bc::RegionScanOptions& options,
       bool discovery = true)
      : view(v), quads(std::move(q)), call(e, view, quads) {
    HP::budget_pair(call, options, discovery);
  }
};

// A symbol (3 px/module) at the middle of a frame of noise and clutter, so that every
// line through the frame has contrast, and its bar field.
dravik_test::StripesFrame symbol_frame(uint32_t width, uint32_t height) {
  dravik_test::SymbolPlacement p{width / 2.0, height / 2.0, 0.0, 3.0, 40};
  p.text = kCode;
  return dravik_test::ean13_frame(width, height, {p}, 3, 0.5, 4.0, true);
}
const dravik_test::StripesFrame& small_frame() {
  static const dravik_test::StripesFrame frame = symbol_frame(480, 240);
  return frame;
}

Quad whole(const dravik_test::Image& image) { return rect(0, 0, image.width - 1.0, image.height - 1.0); }

uint64_t max_support(const ex::Candidate& c) {
  uint64_t s = 0;
  for (const auto& d : c.detections) s = std::max(s, d.support);
  return s;
}

bc::RegionScanOptions with_paths(uint64_t candidate_paths, uint64_t total_paths = 8192) {
  bc::RegionScanOptions o;
  o.max_candidate_paths = candidate_paths;
  o.max_total_paths = total_paths;
  return o;
}

}  // namespace

// A strongly read symbol does not limit its candidate's lines: the full-frame window of a
// large frame takes exactly max_candidate_paths lines when more are planned, and more
// when the option allows them.
TEST(HighPolicy, CandidatePathsWhateverTheSupport) {
  const dravik_test::StripesFrame frame = symbol_frame(1600, 896);
  const std::vector<Quad> quads{whole(frame.image)};
  uint64_t unlimited = 0;
  for (const uint64_t paths : {4096u, 512u, 40u}) {
    ex::Experiment e;
    const auto r = e.scan_policy(view_of(frame.image), quads, with_paths(paths), true);
    ASSERT_TRUE(r.ok());
    const ex::Candidate& c = (*r)[0];
    // A read of support 4 or more, which limits a candidate to 10 lines in the
    // recovery engine's policy.
    if (paths >= 512) EXPECT_GE(max_support(c), 4u) << paths;
    EXPECT_EQ(c.work.discovery_paths, 10u) << paths;
    if (paths == 4096) {
      unlimited = c.work.retry_paths;
      EXPECT_GT(unlimited, 512u);
      EXPECT_LT(unlimited, 4096u);
      EXPECT_EQ(c.work.retry_paths_pending, 0u);
    } else {
      // Discovery, plan and neighbour lines together, the rest left pending.
      EXPECT_EQ(c.work.retry_paths, paths);
      EXPECT_GT(c.work.retry_paths_pending, 0u) << paths;
    }
    EXPECT_EQ(c.work.paths, c.work.retry_paths + 10) << paths;
  }
}

TEST(HighPolicy, DiscoveryLines) {
  const auto& s = small_frame();
  const auto view = view_of(s.image);
  const std::vector<Quad> both{s.truths[0], whole(s.image)};
  {  // Every candidate gets all ten lines, the full-frame window too, with the options'
     // switches: local decoders and interior retry run on both or on neither.
    for (const bool switches : {true, false}) {
      bc::RegionScanOptions o = with_paths(64);
      o.retry_cleanup = switches;
      o.interior_normalization = switches;
      Call call(view, both, o);
      HP::initial_pass(call.call);
      HP::discovery_lines(call.call);
      for (const ex::Candidate& c : call.call.candidates) {
        EXPECT_EQ(c.work.discovery_paths, 10u);
        EXPECT_EQ(c.work.retry_paths_pending, 0u);
        EXPECT_EQ(c.work.cleanup_paths > 0, switches) << c.candidate_index;
        EXPECT_EQ(c.work.interior_paths > 0, switches) << c.candidate_index;
      }
    }
  }
  // The path limits: every refused request stays pending, nothing else adds to it.
  const struct {
    const char* name;
    uint64_t candidate_paths, total_paths;
    std::vector<uint64_t> discovery, pending;
  } cases[] = {
      {"three paths in the scan", 64, 3, {2, 1}, {8, 9}},
      {"no candidate paths", 0, 8192, {0, 0}, {10, 10}},
      {"four candidate paths", 4, 8192, {4, 4}, {6, 6}},
  };
  for (const auto& c : cases) {
    Call call(view, both, with_paths(c.candidate_paths, c.total_paths));
    HP::initial_pass(call.call);
    HP::discovery_lines(call.call);
    for (size_t i = 0; i < both.size(); ++i) {
      EXPECT_EQ(call.call.candidates[i].work.discovery_paths, c.discovery[i]) << c.name << " " << i;
      EXPECT_EQ(call.call.candidates[i].work.retry_paths_pending, c.pending[i]) << c.name << " " << i;
    }
  }
}

// Without candidate paths: no allowance, no sweep, no final assembly; each candidate
// keeps what its initial pass found.
TEST(HighPolicy, NoCandidatePaths) {
  const auto& s = small_frame();
  const auto view = view_of(s.image);
  const std::vector<Quad> both{s.truths[0], whole(s.image)};
  Call call(view, both, with_paths(0));
  HP::initial_pass(call.call);
  const std::vector<ex::Candidate> initial = call.call.candidates;
  HP::discovery_lines(call.call);
  HP::first_claims(call.call);
  HP::plans(call.call);
  for (size_t i = 0; i < both.size(); ++i) {
    EXPECT_EQ(HP::plan_allowance(call.call, call.call.candidates[i]), 0u);
    ASSERT_TRUE(call.call.plans[i].has_value());
    EXPECT_TRUE(call.call.plans[i]->segments.empty()) << i;
  }
  ex::Experiment e;
  const auto r = e.scan_policy(view, both, with_paths(0), true);
  ASSERT_TRUE(r.ok());
  for (size_t i = 0; i < both.size(); ++i) {
    const ex::Candidate& c = (*r)[i];
    EXPECT_EQ(c.work.retry_paths, 0u) << i;
    EXPECT_EQ(c.work.paths, 10u) << i;
    EXPECT_EQ(c.work.association_checks, initial[i].work.association_checks) << i;
    ASSERT_EQ(c.detections.size(), initial[i].detections.size()) << i;
    for (size_t k = 0; k < c.detections.size(); ++k) {
      EXPECT_EQ(c.detections[k].support, initial[i].detections[k].support);
      EXPECT_EQ(c.detections[k].digits, initial[i].detections[k].digits);
    }
  }
}

// The plan allowance is the candidate's paths left (0, not a wrapped value, past the
// limit); a candidate whose mask bit (index mod 64) is clear and that accepted no line
// keeps its Transform without Segments, with or without discovery, and the dropped
// Segments stay pending.
TEST(HighPolicy, PlanAllowanceAndCandidateMask) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad q = rect(20, 20, 280, 180);
  struct Plan {
    size_t segments;
    uint64_t pending, allowance;
  };
  const auto plan_of = [&](uint64_t mask, uint64_t index, uint64_t accepted, uint64_t retry_paths,
                           uint64_t candidate_paths, bool discovery) {
    bc::RegionScanOptions o = with_paths(candidate_paths);
    o.candidate_mask = mask;
    Call call(view_of(flat), {q}, o, discovery);
    ex::Candidate c;
    c.coverage = q;
    c.candidate_index = index;
    c.work.accepted_paths = accepted;
    c.work.retry_paths = retry_paths;
    call.call.candidates = {c};
    HP::plans(call.call);
    EXPECT_TRUE(call.call.plans[0].has_value());
    const ex::Candidate& planned = call.call.candidates[0];
    return Plan{call.call.plans[0] ? call.call.plans[0]->segments.size() : 0, planned.work.retry_paths_pending,
                HP::plan_allowance(call.call, planned)};
  };
  const struct {
    const char* name;
    uint64_t mask, index, accepted, retry_paths, candidate_paths;
    bool discovery;
    bool kept;
  } cases[] = {
      {"marked", 1, 0, 0, 10, 64, true, true},
      {"unmarked, no line accepted", 0, 0, 0, 10, 64, true, false},
      {"unmarked, no line accepted, without discovery", 0, 0, 0, 10, 64, false, false},
      {"unmarked, one line accepted", 0, 0, 1, 10, 64, true, true},
      {"candidate 65 under bit 1", 2, 65, 0, 10, 64, true, true},
      {"candidate 65 under bit 0", 1, 65, 0, 10, 64, true, false},
      {"past the limit", ~uint64_t{0}, 0, 1, 70, 64, true, false},
      {"at the limit", ~uint64_t{0}, 0, 1, 64, 64, true, false},
  };
  for (const auto& c : cases) {
    const Plan got = plan_of(c.mask, c.index, c.accepted, c.retry_paths, c.candidate_paths, c.discovery);
    // The same candidate marked and with a line accepted: never dropped.
    const Plan full = plan_of(~uint64_t{0}, c.index, 1, c.retry_paths, c.candidate_paths, c.discovery);
    const uint64_t allowance = c.retry_paths >= c.candidate_paths ? 0 : c.candidate_paths - c.retry_paths;
    EXPECT_EQ(got.allowance, allowance) << c.name;
    EXPECT_LE(full.segments, allowance) << c.name;
    EXPECT_EQ(full.segments > 0, allowance > 0) << c.name;
    EXPECT_EQ(got.segments, c.kept ? full.segments : 0) << c.name;
    EXPECT_EQ(got.pending, full.pending) << c.name;
  }
}

// An unmarked candidate that accepted no line has no plan Segments but still gets the
// neighbour lines of its reads and, once it has taken lines, its final assembly.
TEST(HighPolicy, UnmarkedCandidateKeepsNeighbourLinesAndFinalAssembly) {
  const auto& s = small_frame();
  Call call(view_of(s.image), {s.truths[0]}, with_paths(64));
  HP::initial_pass(call.call);
  ex::Candidate& c = call.call.candidates[0];
  ASSERT_GT(std::count_if(c.observations.begin(), c.observations.end(), [](const auto& o) { return o.kind == 0; }),
            0);
  c.work.accepted_paths = 0;
  c.detections = {ex::CandidateDetection{s.truths[0], 99, 0, kDigits}};  // replaced by the final assembly
  HP::plans(call.call);
  ASSERT_TRUE(call.call.plans[0].has_value());
  EXPECT_TRUE(call.call.plans[0]->segments.empty());
  HP::retry_sweeps(call.call);
  EXPECT_EQ(c.work.retry_paths, 0u);
  HP::neighbour_lines(call.call);
  const size_t neighbours = call.call.extensions[0].size();
  EXPECT_GT(neighbours, 0u);
  HP::neighbour_sweeps(call.call);
  EXPECT_EQ(c.work.retry_paths, neighbours);
  HP::final_assembly(call.call);
  ASSERT_FALSE(c.detections.empty());
  EXPECT_LT(max_support(c), 99u);
  EXPECT_EQ(c.detections[0].digits, kDigits);
}

// Between the initial pass and the final assembly no stage spends association work or
// keeps detections aside; no stage writes the retry limit, the run count, the
// structural skip, discovery requests, rescue paths or the discovery mark.
TEST(HighPolicy, NothingSpentOrWrittenBeforeTheFinalAssembly) {
  const auto& s = small_frame();
  const std::vector<Quad> both{s.truths[0], whole(s.image)};
  Call call(view_of(s.image), both, with_paths(512));
  auto& k = call.call;
  HP::initial_pass(k);
  const ex::AssociationBudget after_initial = k.budget;
  std::vector<uint64_t> checks;
  for (const auto& c : k.candidates) checks.push_back(c.work.association_checks);
  HP::discovery_lines(k);
  HP::discovery_done(k);
  HP::first_claims(k);
  HP::budgeted_assembly(k);
  HP::retry_limit(k);
  HP::candidate_limits(k);
  HP::retry_reserve(k);
  HP::plans(k);
  HP::retry_sweeps(k);
  HP::second_claims(k);
  HP::neighbour_lines(k);
  HP::neighbour_sweeps(k);
  EXPECT_EQ(k.budget.checks, after_initial.checks);
  EXPECT_EQ(k.budget.samples, after_initial.samples);
  EXPECT_TRUE(k.extra_detections.empty());
  for (size_t i = 0; i < both.size(); ++i) EXPECT_EQ(k.candidates[i].work.association_checks, checks[i]) << i;
  ASSERT_GT(k.candidates[1].work.retry_paths, 10u);
  HP::final_assembly(k);
  EXPECT_LT(k.budget.checks, after_initial.checks);

  ex::Experiment e;
  const auto r = e.scan_policy(view_of(s.image), both, with_paths(512), true);
  ASSERT_TRUE(r.ok());
  for (const ex::Candidate& c : *r) {
    EXPECT_EQ(c.work.selected_retry_limit, 0u);
    EXPECT_EQ(c.work.max_run_count, 0u);
    EXPECT_EQ(c.work.structural_retry_skipped, 0u);
    EXPECT_EQ(c.work.discovery_requests, 0u);
    EXPECT_EQ(c.work.phase_rescue_paths, 0u);
    EXPECT_EQ(c.discovery_done, 0u);
  }
}
