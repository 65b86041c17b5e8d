// The medium build's scan policy: the whole policy on a rendered frame, the per-candidate
// retry limit with its exact image-frame test, the reserve and plan allowance of each
// candidate, the candidate mask, the early cut of the retry sweeps and the neighbour
// sweeps bounded by each candidate's own limit. Linked with the medium build's versions,
// so that Experiment::scan_policy is the medium policy.
#include "recovery-core/experiment/scan_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace bx = barcode_research_core::experiment;
namespace rx = dravik_recovery_core::experiment;
using barcode_research_core::Quad;
using dravik_test::view_of;
using MP = rx::MediumPolicy;

namespace {

constexpr const char* kCode = "4006381333931";
const std::array<uint8_t, 13> kDigits = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kOther = dravik_test::ean13_digits("5901234123457");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

bx::CandidateDetection detection(const Quad& q, uint64_t support, const std::array<uint8_t, 13>& digits) {
  return bx::CandidateDetection{q, support, 0, digits};
}

bx::Candidate candidate_with(const Quad& coverage, uint64_t index = 0) {
  bx::Candidate c;
  c.coverage = coverage;
  c.candidate_index = index;
  return c;
}

// A call over `quads` with the budget pair of `options`, before its initial pass. The
// call keeps a reference to the view, so the fixture holds its own copy.
struct Call {
  bx::Experiment e;
  bc::sampling::ImageView view;
  std::vector<Quad> quads;
  rx::PolicyCall<MP> call;
  Call(const bc::sampling::ImageView& image, std::vector<Quad> q, const bc::RegionScanOptions& options)
      : view(image), quads(std::move(q)), call(e, view, quads) {
    MP::budget_pair(call, options, true);
  }
};

// Every candidate of the scan marked: the mask does not drop plans.
bc::RegionScanOptions all_marked() {
  bc::RegionScanOptions o;
  o.candidate_mask = ~uint64_t{0};
  return o;
}

// A rendered symbol (3 px/module) on a 480 x 240 frame of noise and clutter, so that
// every line through the frame has contrast, and its bar field.
dravik_test::StripesFrame symbol_frame() {
  dravik_test::SymbolPlacement p{240.0, 120.0, 0.0, 3.0, 40};
  p.text = kCode;
  return dravik_test::ean13_frame(480, 240, {p}, 3, 0.5, 4.0, true);
}

}  // namespace

TEST(MediumPolicy, LinkedAsTheMediumBuild) { EXPECT_EQ(barcode_mode(), 1u); }

// The whole policy over the symbol's window, a window beside it and the image frame.
TEST(MediumPolicy, WholeScan) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const std::vector<Quad> quads{s.truths[0], rect(20, 20, 120, 200), rect(0, 0, 479, 239)};
  bx::Experiment e;
  const auto r = e.scan_policy(view, quads, all_marked(), true);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), quads.size());
  ASSERT_FALSE((*r)[0].detections.empty());
  EXPECT_EQ((*r)[0].detections[0].digits, kDigits);
  for (size_t i = 0; i < r->size(); ++i) {
    const bx::Candidate& c = (*r)[i];
    const auto& w = c.work;
    SCOPED_TRACE(i);
    EXPECT_FALSE(c.error);
    // Six initial lines on every region, the image frame included; every later line is a
    // retry path, and all ten discovery lines ran (the side window holds no axis-1 read).
    EXPECT_EQ(w.paths - w.retry_paths, 6u);
    EXPECT_EQ(w.discovery_paths, 10u);
    // A read of support 4: L = 10 for every candidate, all taken by discovery.
    EXPECT_EQ(w.selected_retry_limit, 10u);
    EXPECT_EQ(w.retry_paths, 10u);
    // What this policy never writes.
    EXPECT_EQ(w.max_run_count, 0u);
    EXPECT_EQ(w.structural_retry_skipped, 0u);
    EXPECT_EQ(w.discovery_requests, 0u);
    EXPECT_EQ(w.phase_rescue_paths, 0u);
    EXPECT_EQ(w.invalid_consensus_observations, 0u);
    EXPECT_EQ(w.invalid_consensus_blocks, 0u);
    EXPECT_EQ(c.discovery_done, 0u);
    for (const auto& o : c.observations) EXPECT_EQ(o.invalid, 0u);
  }
  // Without discovery: the initial lines, then the sweeps of the plans.
  const auto plain = e.scan_policy(view, quads, all_marked(), false);
  ASSERT_TRUE(plain.ok());
  for (const bx::Candidate& c : *plain) EXPECT_EQ(c.work.discovery_paths, 0u);
}

// The image frame's discovery lines keep the options' switches, and a small window without
// an axis-1 read is offered all ten lines.
TEST(MediumPolicy, DiscoveryOffersTenLinesToEveryWindow) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const Quad full = rect(0, 0, 479, 239);
  const Quad small = rect(20, 20, 60, 60);
  bc::RegionScanOptions o = all_marked();
  o.max_candidate_paths = 10;
  Call call(view, {full, small}, o);
  MP::initial_pass(call.call);
  for (const auto& c : call.call.candidates) EXPECT_EQ(c.work.paths, 6u);
  for (const auto& ob : call.call.candidates[1].observations) EXPECT_FALSE(ob.kind == 0 && ob.axis == 1);
  const uint64_t interior_before = call.call.candidates[0].work.interior_paths;
  MP::discovery_lines(call.call);
  for (const auto& c : call.call.candidates) {
    EXPECT_EQ(c.work.discovery_paths, 10u);
    EXPECT_EQ(c.work.retry_paths_pending, 0u);
  }
  EXPECT_GT(call.call.candidates[0].work.interior_paths, interior_before);
  EXPECT_EQ(call.call.path_total, 20u);

  // Once the scan-wide cap is reached every later request stays pending.
  bc::RegionScanOptions capped = all_marked();
  capped.max_total_paths = 3;
  Call limited(view, {full, small}, capped);
  MP::initial_pass(limited.call);
  MP::discovery_lines(limited.call);
  EXPECT_EQ(limited.call.candidates[0].work.discovery_paths, 2u);
  EXPECT_EQ(limited.call.candidates[1].work.discovery_paths, 1u);
  EXPECT_EQ(limited.call.candidates[0].work.retry_paths_pending, 8u);
  EXPECT_EQ(limited.call.candidates[1].work.retry_paths_pending, 9u);
}

TEST(MediumPolicy, ExactImageFrame) {
  const dravik_test::Image image = dravik_test::make_image(300, 200, 1, 0, 128);
  const dravik_test::Image column = dravik_test::make_image(1, 5, 1, 0, 128);
  const double tiny = 2.220446049250313e-16;
  struct Case {
    const char* name;
    const dravik_test::Image* image;
    Quad quad;
    bool exact;
  };
  Quad nan_corner = rect(0, 0, 299, 199);
  nan_corner[2].y = kNaN;
  Quad off_by_tolerance = rect(0, 0, 299, 199);
  off_by_tolerance[0].x = tiny;
  Quad beyond_tolerance = rect(0, 0, 299, 199);
  beyond_tolerance[3].x = 2 * tiny;
  const Case cases[] = {
      {"the frame", &image, rect(0, 0, 299, 199), true},
      {"a coordinate off by the tolerance", &image, off_by_tolerance, true},
      {"a coordinate off by twice the tolerance", &image, beyond_tolerance, false},
      {"within a pixel", &image, rect(0.5, 0, 299, 198.5), false},
      {"corners in another order", &image, Quad{{{299, 0}, {299, 199}, {0, 199}, {0, 0}}}, false},
      {"a NaN corner", &image, nan_corner, false},
      {"an infinite corner", &image, Quad{{{0, 0}, {299, 0}, {299, 199}, {-INFINITY, 199}}}, false},
      {"one column: the last column is 0", &column, rect(0, 0, 0, 4), true},
  };
  for (const Case& c : cases) EXPECT_EQ(MP::exact_frame(view_of(*c.image), c.quad), c.exact) << c.name;
}

// The limit of each candidate: by what was read, by the guard passes of its lines, and
// for the exact image frame.
TEST(MediumPolicy, RetryLimitOfEachCandidate) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad frame = rect(0, 0, 299, 199);
  const Quad window = rect(20, 20, 280, 180);
  Quad near_frame = frame;
  near_frame[1].x = 298.5;
  Quad nan_frame = frame;
  nan_frame[0].x = kNaN;
  // Candidates: a window with a guard pass, one without, the exact frame without a guard
  // pass, the frame within a pixel and the frame with a NaN corner, both without.
  const std::vector<Quad> quads{window, window, frame, near_frame, nan_frame};
  const std::vector<uint64_t> guards{3, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<bx::CandidateDetection> detections;  // of the first candidate
    uint64_t candidate_paths;
    uint64_t limit;
    std::vector<uint64_t> selected;
  };
  const std::vector<Case> cases{
      {"nothing read", {}, 4096, 512, {512, 64, 512, 64, 64}},
      {"nothing read, 300 paths", {}, 300, 300, {300, 64, 300, 64, 64}},
      {"nothing read, 40 paths", {}, 40, 40, {40, 40, 40, 40, 40}},
      {"support 1", {detection(window, 1, kDigits)}, 4096, 512, {512, 64, 512, 64, 64}},
      {"support 2", {detection(window, 2, kDigits)}, 4096, 16, {16, 16, 16, 16, 16}},
      {"support 4: L for every candidate", {detection(window, 4, kDigits)}, 4096, 10, {10, 10, 10, 10, 10}},
      {"two digit strings", {detection(window, 1, kDigits), detection(window, 1, kOther)}, 4096, 192,
       {192, 192, 192, 192, 192}},
  };
  for (const Case& c : cases) {
    bc::RegionScanOptions o = all_marked();
    o.max_candidate_paths = c.candidate_paths;
    Call call(view_of(flat), quads, o);
    for (size_t i = 0; i < quads.size(); ++i) {
      call.call.candidates.push_back(candidate_with(quads[i], i));
      call.call.candidates[i].work.guard_pass = guards[i];
      call.call.candidates[i].work.discovery_paths = 5;
    }
    call.call.candidates[0].detections = c.detections;
    MP::retry_limit(call.call);
    MP::candidate_limits(call.call);
    EXPECT_EQ(call.call.retry_limit, c.limit) << c.name;
    for (size_t i = 0; i < quads.size(); ++i)
      EXPECT_EQ(call.call.candidates[i].work.selected_retry_limit, c.selected[i]) << c.name << " " << i;
  }
}

// The plan allowance keeps each candidate's own reserve out, and never wraps.
TEST(MediumPolicy, PlanAllowanceWithTheCandidatesReserve) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  struct Case {
    uint64_t selected, retry_paths, allowance;
  };
  const Case cases[] = {
      {512, 10, 502}, {257, 0, 257}, {256, 10, 230}, {129, 0, 113}, {128, 0, 120}, {64, 10, 46},
      {24, 0, 16},    {23, 0, 19},   {16, 0, 12},    {15, 0, 15},   {64, 70, 0},   {64, 60, 0},
  };
  Call call(view_of(flat), {}, all_marked());
  call.call.retry_reserve = 8;  // the scan-wide reserve plays no part
  for (const Case& c : cases) {
    bx::Candidate candidate;
    candidate.work.selected_retry_limit = c.selected;
    candidate.work.retry_paths = c.retry_paths;
    EXPECT_EQ(MP::plan_allowance(call.call, candidate), c.allowance) << c.selected << "/" << c.retry_paths;
  }
}

// A candidate outside the mask that accepted no line keeps its Transform without plan
// Segments (still pending), and still takes neighbour lines around its reads.
TEST(MediumPolicy, CandidateMask) {
  const dravik_test::Image flat = dravik_test::make_image(300, 200, 1, 0, 128);
  const Quad q = rect(20, 20, 280, 180);
  bx::Observation read;
  read.position = 0.5;
  read.start = 0.2;
  read.end = 0.8;
  read.cost = 0.01f;
  read.digits = kDigits;
  struct Case {
    const char* name;
    uint64_t index, mask, accepted;
    bool planned;
  };
  const Case cases[] = {
      {"bit set, nothing accepted", 3, 1u << 3, 0, true},
      {"bit clear, a line accepted", 3, 0, 1, true},
      {"bit clear, nothing accepted", 3, ~(uint64_t{1} << 3), 0, false},
      {"index 67 is bit 3", 67, 1u << 3, 0, true},
      {"index 67, bit 3 clear", 67, ~(uint64_t{1} << 3), 0, false},
  };
  for (const Case& c : cases) {
    bc::RegionScanOptions o;
    o.candidate_mask = c.mask;
    Call call(view_of(flat), {q}, o);
    call.call.candidates = {candidate_with(q, c.index)};
    auto& w = call.call.candidates[0].work;
    w.selected_retry_limit = 64;
    w.accepted_paths = c.accepted;
    call.call.candidates[0].observations = {read};
    MP::plans(call.call);
    ASSERT_TRUE(call.call.plans[0].has_value()) << c.name;
    const size_t planned = call.call.plans[0]->segments.size();
    EXPECT_EQ(planned > 0, c.planned) << c.name;
    // Planned or dropped, the density plan's Segments are counted as pending.
    EXPECT_GT(w.retry_paths_pending, 0u) << c.name;
    EXPECT_EQ(w.structural_retry_skipped, 0u) << c.name;
    if (c.planned) EXPECT_EQ(w.retry_paths_pending, planned) << c.name;
    MP::neighbour_lines(call.call);
    EXPECT_EQ(call.call.extensions[0].size(), 4u) << c.name;
  }
}

// Neighbour sweeps: a candidate takes neighbour lines while below its own limit; the
// sweeps are still bounded by L.
TEST(MediumPolicy, NeighbourSweepsStopAtEachCandidatesLimit) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const Quad q = rect(20, 20, 460, 220);
  const auto t = *bc::scan::transform(q);
  struct Case {
    uint64_t limit;
    std::vector<uint64_t> selected, expected;
  };
  const Case cases[] = {{64, {5, 12, 64}, {5, 12, 20}}, {8, {5, 12, 64}, {5, 8, 8}}};
  for (const Case& c : cases) {
    Call call(view, {q, q, q}, all_marked());
    call.call.retry_limit = c.limit;
    for (size_t i = 0; i < 3; ++i) {
      call.call.candidates.push_back(candidate_with(q, i));
      call.call.candidates[i].work.selected_retry_limit = c.selected[i];
      call.call.plans.push_back(bx::CandidatePlan{t, {}});
      std::vector<bc::multi_scan::Segment> lines;
      for (int k = 0; k < 20; ++k) lines.push_back({0, 0.1 + 0.04 * k, -0.15, 1.15, 512, 0, 0});
      call.call.extensions.push_back(lines);
    }
    MP::neighbour_sweeps(call.call);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(call.call.candidates[i].work.retry_paths, c.expected[i]) << c.limit << " " << i;
  }
}

// The early cut: after sweeps 31 and 95, a candidate whose observations assemble into one
// read of support 4 or more is cut to 128 retry paths.
TEST(MediumPolicy, EarlyCutOfTheRetrySweeps) {
  const auto s = symbol_frame();
  const auto view = view_of(s.image);
  const Quad field = s.truths[0];
  // The symbol's observations after discovery, and a plan of 400 lines along its bars,
  // which add none.
  Call base(view, {field}, all_marked());
  MP::initial_pass(base.call);
  MP::discovery_lines(base.call);
  const std::vector<bx::Observation> observations = base.call.candidates[0].observations;
  ASSERT_GE(observations.size(), 4u);
  const auto t = *bc::scan::transform(field);
  std::vector<bc::multi_scan::Segment> plan;
  for (int k = 0; k < 400; ++k) plan.push_back({1, 0.05 + 0.9 * (k % 97) / 97.0, -0.15, 1.15, 512, 0, 0});

  struct Case {
    const char* name;
    uint64_t selected, limit;
    size_t observations;
    uint64_t max_support;
    bool multiple;
    uint64_t checks;
    uint64_t retry_paths;
    bool assembled;  // the cut's assembly ran
  };
  const Case cases[] = {
      {"cut after sweep 31", 512, 512, observations.size(), 0, false, 200000, 128, true},
      {"a support-2 read at the limit choice", 512, 512, observations.size(), 2, false, 200000, 400, false},
      {"several barcodes at the limit choice", 512, 512, observations.size(), 1, true, 200000, 400, false},
      {"three observations", 512, 512, 3, 0, false, 200000, 400, false},
      {"a limit of 128", 128, 512, observations.size(), 0, false, 200000, 128, false},
      {"a limit of 129", 129, 512, observations.size(), 0, false, 200000, 128, true},
      {"31 sweeps", 512, 31, observations.size(), 0, false, 200000, 31, false},
      {"32 sweeps", 512, 32, observations.size(), 0, false, 200000, 32, true},
      {"1999 checks left", 512, 512, observations.size(), 0, false, 1999, 400, false},
  };
  for (const Case& c : cases) {
    bc::RegionScanOptions o = all_marked();
    o.association_check_budget = c.checks;
    Call call(view, {field}, o);
    bx::Candidate candidate = candidate_with(field);
    candidate.observations.assign(observations.begin(), observations.begin() + c.observations);
    candidate.work.selected_retry_limit = c.selected;
    call.call.candidates = {candidate};
    call.call.plans.push_back(bx::CandidatePlan{t, plan});
    call.call.retry_limit = c.limit;
    call.call.max_support = c.max_support;
    call.call.multiple = c.multiple;
    const auto before = call.call.budget;
    MP::retry_sweeps(call.call);
    const auto& w = call.call.candidates[0].work;
    EXPECT_EQ(w.retry_paths, c.retry_paths) << c.name;
    // The cut's assembly is paid from the call's pair and counted in the candidate's checks.
    EXPECT_EQ(w.association_checks > 0, c.assembled) << c.name;
    EXPECT_EQ(before.checks - call.call.budget.checks, w.association_checks) << c.name;
    if (c.assembled) EXPECT_GT(before.samples, call.call.budget.samples) << c.name;
    EXPECT_EQ(call.call.candidates[0].observations.size(), c.observations) << c.name;
  }

  // Observations of two digit strings are assembled but never cut: once after sweep 31,
  // again after sweep 95.
  std::vector<bx::Observation> mixed(observations.begin(), observations.begin() + 4);
  mixed[1].digits = kOther;
  mixed[3].digits = kOther;
  std::vector<uint64_t> checks;
  for (const uint64_t sweeps : {31u, 32u, 95u, 96u, 512u}) {
    Call call(view, {field}, all_marked());
    bx::Candidate candidate = candidate_with(field);
    candidate.observations = mixed;
    candidate.work.selected_retry_limit = 512;
    call.call.candidates = {candidate};
    call.call.plans.push_back(bx::CandidatePlan{t, plan});
    call.call.retry_limit = sweeps;
    MP::retry_sweeps(call.call);
    EXPECT_EQ(call.call.candidates[0].work.retry_paths, std::min<uint64_t>(sweeps, plan.size())) << sweeps;
    EXPECT_EQ(call.call.candidates[0].work.selected_retry_limit, 512u) << sweeps;
    checks.push_back(call.call.candidates[0].work.association_checks);
  }
  EXPECT_EQ(checks[0], 0u);
  EXPECT_GT(checks[1], 0u);
  EXPECT_EQ(checks[2], checks[1]);
  EXPECT_EQ(checks[3], 2 * checks[1]);
  EXPECT_EQ(checks[4], 2 * checks[1]);
}
