/*
 * Checks how the scan policy spends sampled lines on candidate regions, first phase by phase and
 * then through scan_policy as a whole. The phases share one PolicyState, which holds the
 * association budget, the claims, the running path total, and a plan and an extension list per
 * candidate, while each Candidate carries its own work counters, observations and detections. The
 * phase tests build that state by hand, run one phase and compare the counters with worked
 * numbers. Discovery needs the initial pass and the early claims before it, an order that the
 * discover helper keeps. Flat grey frames make the line counts independent of any decoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/experiment/policy_phases.h"
#include "native-core/experiment/retry_segment.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace ms = barcode_research_core::multi_scan;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Quad;
using barcode_research_core::RegionScanOptions;
using dravik_test::Image;
using dravik_test::view_of;

namespace {

constexpr const char* kCode = "4006381333931";
// The digits are derived from kCode so that hand-made reads and rendered symbols agree on one
// number.
const std::array<uint8_t, 13> kDigits = dravik_test::ean13_digits(kCode);

// Corners run top left, top right, bottom right, bottom left, with y growing downwards. Axis 0
// therefore runs along the width, and a position on it moves down the height.
Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Vertical dark bars `width` px wide every `pitch` px over columns [x0, x1) of a light image.
Image striped(uint32_t w, uint32_t h, uint32_t x0, uint32_t x1, uint32_t pitch, uint32_t width) {
  Image image = dravik_test::make_image(w, h, 1, 0, 200);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      // Each period starts dark: with pitch 6 and width 3, columns x0 to x0 + 2 are dark and the
      // next three stay light.
      if ((x - x0) % pitch < width) image.at(x, y) = 40;
    }
  }
  return image;
}

// The initial pass of every quad followed by the early claims and discovery, as the
// scan policy runs them.
std::vector<ex::Candidate> discover(ex::Experiment& e, const sp::ImageView& view, const std::vector<Quad>& quads,
                                    const RegionScanOptions& options, ex::PolicyState* out = nullptr) {
  ex::PolicyState state = ex::policy_state(options, true, quads.size());
  std::vector<ex::Candidate> candidates;
  for (size_t i = 0; i < quads.size(); ++i) {
    // One budget serves all the initial passes, so the quads are taken in order and each candidate
    // gets its own index.
    candidates.push_back(ex::initial_pass(e, view, quads[i], i, ex::kMultiFixed5, state.budget));
  }
  // Both budgets must reach 10000 before claims are made. With 9999 checks this step is left out
  // and discovery runs without claims.
  if (options.association_check_budget >= 10000 && options.association_sample_budget >= 10000) {
    state.early_claims = ex::claims_pass(e, view, state, candidates);
  }
  ex::discovery_pass(e, view, state, candidates);
  // The state is moved out last, because the passes above still work on it.
  if (out != nullptr) *out = std::move(state);
  return candidates;
}

// A rendered symbol and its bar field.
struct Symbol {
  dravik_test::StripesFrame frame;
  Quad field;
};

Symbol symbol_frame() {
  dravik_test::SymbolPlacement p{200.0, 150.0, 0.0, 3.0, 40};
  p.text = kCode;
  Symbol s{dravik_test::ean13_frame(400, 300, {p}, 5, 0.5, 2.0, false), {}};
  s.field = s.frame.truths[0];
  return s;
}

// A read observation on axis 0.
ex::Observation read_at(double position, double start, double end, float cost) {
  // The kind keeps its default, which marks an ordinary read here; the extension test sets it to 1
  // for blocking observations.
  ex::Observation o;
  o.axis = 0;
  o.position = position;
  o.start = start;
  o.end = end;
  o.cost = cost;
  o.margin = 0.2f;
  o.digits = kDigits;
  return o;
}

// A candidate over `coverage` with a plan in `state`.
ex::Candidate planned(ex::PolicyState& state, const Quad& coverage, uint64_t index = 0) {
  // Plans are matched to candidates by place in the vector, so call this once per candidate in the
  // same order as the candidate list. The coverage has to be convex, because the transform is
  // dereferenced unchecked. The plan starts without Segments.
  ex::Candidate c;
  c.candidate_index = index;
  c.coverage = coverage;
  state.plans.push_back(ex::CandidatePlan{*barcode_research_core::scan::transform(coverage), {}});
  return c;
}

}  // namespace

TEST(Discovery, CapsRefusalsAndBadRegions) {
  const Image flat = dravik_test::make_image(320, 200, 1, 0, 128);
  const auto view = view_of(flat);
  const Quad ok = rect(20, 20, 300, 180);
  // The corner order makes two sides cross, so the region has no usable transform.
  const Quad bow_tie{{{20, 20}, {300, 180}, {300, 20}, {20, 180}}};
  struct Row {
    std::string name;
    std::vector<Quad> quads;
    RegionScanOptions options;
    std::vector<uint64_t> paths;    // discovery_paths per candidate
    std::vector<uint64_t> pending;  // retry_paths_pending per candidate
  };
  std::vector<Row> rows(6);
  rows[0] = {"defaults", {ok}, {}, {10}, {0}};
  rows[1] = {"no candidate paths", {ok}, {}, {0}, {10}};
  rows[1].options.max_candidate_paths = 0;
  rows[2] = {"no total paths", {ok}, {}, {0}, {10}};
  rows[2].options.max_total_paths = 0;
  rows[3] = {"no total paths, unbounded", {ok}, {}, {10}, {0}};
  rows[3].options.max_total_paths = 0;
  rows[3].options.unbounded = true;
  rows[4] = {"non-convex", {bow_tie}, {}, {0}, {0}};
  // Lines are dealt out one per candidate in turn: a cap of 4 over three regions gives 1, 1, 1 and
  // then a second line to the first, hence 2, 1, 1. The unspent part of ten stays pending as 8, 9,
  // 9.
  rows[5] = {"total cap 4 over three", {ok, ok, ok}, {}, {2, 1, 1}, {8, 9, 9}};
  rows[5].options.max_total_paths = 4;
  for (const Row& row : rows) {
    // A fresh Experiment for each row keeps anything held from an earlier row out of the counts.
    ex::Experiment e;
    const auto candidates = discover(e, view, row.quads, row.options);
    ASSERT_EQ(candidates.size(), row.quads.size()) << row.name;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const auto& w = candidates[i].work;
      // Requests count the ten planned lines even when a cap or a bad region stops them from being
      // sampled. The bad region differs in that it leaves nothing pending.
      EXPECT_EQ(w.discovery_requests, 10u) << row.name;
      EXPECT_EQ(w.discovery_paths, row.paths[i]) << row.name << " candidate " << i;
      EXPECT_EQ(w.retry_paths, row.paths[i]) << row.name << " candidate " << i;
      EXPECT_EQ(w.retry_paths_pending, row.pending[i]) << row.name << " candidate " << i;
      // The flat frame gives no contrast on any line.
      if (candidates[i].error == 0) EXPECT_EQ(w.low_contrast, 10u + row.paths[i]) << row.name;
    }
  }
  // A non-convex candidate keeps only the initial pass's error flag.
  ex::Experiment e;
  EXPECT_EQ(discover(e, view, {bow_tie}, {})[0].error, 1);
  // An empty region list is a success with an empty result, not an error.
  const auto none = e.scan_policy(view, {}, RegionScanOptions{}, true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Discovery, LineLengthsSetSamplesAndCaps) {
  // Axis-0 lines of 1.3 × 4000 = 5200 px take 4096 samples and are capped; axis-1 lines
  // of 1.3 × 8 = 10.4 px take 64.
  const Image flat = dravik_test::make_image(4100, 20, 1, 0, 128);
  ex::Experiment e;
  const auto c = discover(e, view_of(flat), {rect(10, 6, 4010, 14)}, {})[0];
  EXPECT_EQ(c.work.discovery_paths, 10u);
  // The initial pass takes 512 samples on each of its ten lines, whatever their length. Together
  // with discovery this gives 5120 + 20480 + 320 = 25920.
  EXPECT_EQ(c.work.samples, 10u * 512 + 5u * 4096 + 5u * 64);
  EXPECT_EQ(c.work.capped_paths, 5u);
}

TEST(Discovery, EarlyClaimsCutTheOuterPasses) {
  const Symbol s = symbol_frame();
  const auto view = view_of(s.frame.image);
  struct Row {
    uint64_t checks;
    bool cut;
  };
  // The second row is one check below the threshold in the discover helper, so it shows the same
  // symbol with no claims at all.
  for (const Row row : {Row{200000, true}, Row{9999, false}}) {
    RegionScanOptions o;
    o.association_check_budget = row.checks;
    ex::Experiment e;
    const auto c = discover(e, view, {s.field}, o)[0];
    ASSERT_FALSE(c.detections.empty());
    // The symbol fills the field, so a claim covers the lines that cross it.
    EXPECT_EQ(c.work.reuse_paths_changed > 0, row.cut) << row.checks;
    // The claim covers the lines at 0.1, 0.5 and 0.9 of both axes; what is left of them is
    // shorter than 76 px.
    EXPECT_EQ(c.work.discovery_paths, row.cut ? 4u : 10u) << row.checks;
    // Five positions on two axes make ten lines. Three are covered on each axis, so six are
    // removed and four are sampled; removed and sampled lines together still account for all ten.
    EXPECT_EQ(c.work.reuse_paths_removed, row.cut ? 6u : 0u) << row.checks;
    if (!row.cut) {
      EXPECT_EQ(c.work.reuse_checks, 0u);
      EXPECT_EQ(c.work.reuse_claims, 0u);
    }
  }
}

TEST(Discovery, UnboundedLiftsAssociationBudgetsButNotClaimChecks) {
  RegionScanOptions o;
  o.unbounded = true;
  const ex::PolicyState s = ex::policy_state(o, true, 1);
  EXPECT_EQ(s.budget.checks, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(s.budget.samples, std::numeric_limits<uint64_t>::max());
  // Claim checks keep their own limit of 200000, so the work spent on claims stays bounded even
  // when the association budgets do not.
  EXPECT_EQ(s.claims.claim_check_budget, 200000u);
  // True means that there is still room for a line. Unbounded gives that whatever the total, while
  // below a bounded cap of 0 is used up before the first line.
  EXPECT_TRUE(s.total_cap_holds());
  o.unbounded = false;
  o.max_total_paths = 0;
  EXPECT_FALSE(ex::policy_state(o, true, 1).total_cap_holds());
}

TEST(RetrySegment, ContrastRulesAndInteriorDecode) {
  // A 200 px light region with a 4 px patch of `patch` grey in the middle row band, or
  // bars over columns 60 to 140.
  struct Row {
    std::string name;
    uint8_t patch;       // grey of the patch (0: bars instead)
    ms::Segment segment;
    uint8_t preset_error;
    uint64_t sparse, low, interior, decodes, error;
  };
  // The line runs from 0.15 before the region to 0.15 past it, so 1.3 x 200 px gives 260 samples,
  // one per pixel. The last field marks it as unresolved, which permits normalisation at a lower
  // contrast.
  const ms::Segment full{0, 0.5, -0.15, 1.15, 260, 0, 1};
  ms::Segment resolved = full;
  resolved.unresolved = 0;
  // From 0.1 to 0.9 is 160 px, wholly within the region, so there is no narrower interior part
  // left to decode a second time.
  const ms::Segment inside{0, 0.5, 0.1, 0.9, 160, 0, 0};
  const ms::Segment off_region{0, 1.5, -0.15, 1.15, 260, 0, 0};
  // The expected decodes show the interior rule: a line reaching past the region is decoded whole
  // and then once more inside, giving 2. A line already inside, or a candidate with an error set
  // earlier, gets 1. On the patch, a span of 8 is enough for an unresolved line but counts as low
  // contrast on a resolved one.
  const std::vector<Row> rows{
      {"unresolved, span 8", 108, full, 0, 1, 0, 0, 1, 0},
      {"unresolved, span 7", 107, full, 0, 0, 1, 0, 0, 0},
      {"resolved, span 8", 108, resolved, 0, 0, 1, 0, 0, 0},
      {"bars, beyond the region", 0, resolved, 0, 0, 0, 1, 2, 0},
      {"bars, inside the region", 0, inside, 0, 0, 0, 0, 1, 0},
      {"bars, earlier error", 0, resolved, 1, 0, 0, 0, 1, 1},
      {"position off the square", 0, off_region, 0, 0, 0, 0, 0, 1},
  };
  for (const Row& row : rows) {
    // Image columns 80 to 159 are region columns 60 to 139, because the region starts at x = 20. A
    // patch grey of 0 is thus reserved to select the bars and can't be used as a grey.
    Image image = row.patch != 0 ? dravik_test::make_image(240, 60, 1, 0, 100) : striped(240, 60, 80, 160, 6, 3);
    if (row.patch != 0) {
      for (uint32_t y = 0; y < 60; ++y) {
        for (uint32_t x = 118; x < 122; ++x) image.at(x, y) = row.patch;
      }
    }
    ex::Experiment e;
    ex::Candidate c;
    c.error = row.preset_error;
    const auto t = *barcode_research_core::scan::transform(rect(20, 10, 220, 50));
    e.retry_segment(view_of(image), t, row.segment, c, true, true, false);
    const auto& w = c.work;
    // The line is charged before its outcome is known: low contrast and a position off the square
    // still count as one path and one retry path.
    EXPECT_EQ(w.paths, 1u) << row.name;
    EXPECT_EQ(w.retry_paths, 1u) << row.name;
    EXPECT_EQ(w.unresolved_probe_paths, row.segment.unresolved) << row.name;
    EXPECT_EQ(w.sparse_normalizations, row.sparse) << row.name;
    EXPECT_EQ(w.low_contrast, row.low) << row.name;
    EXPECT_EQ(w.interior_paths, row.interior) << row.name;
    EXPECT_EQ(w.cleanup_paths, row.decodes) << row.name;  // one clean-up pass per decode
    EXPECT_EQ(c.error, row.error) << row.name;
  }
}

TEST(RetrySegment, SparseNormalisationSkipsNotANumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> p{nan, 100.0f, 108.0f, nan, 104.0f};
  ASSERT_TRUE(ex::normalize_sparse(p));
  // Dark maps to 1 and light to 0: the range is 100 to 108, so 104 gives (108 - 104) / 8 = 0.5.
  // NaN entries take no part in the range and come out as 0, as if light.
  EXPECT_EQ(p, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f, 0.5f}));
  std::vector<float> only_nan{nan, nan};
  EXPECT_FALSE(ex::normalize_sparse(only_nan));
  // The span is 7.9, just below the required 8, so normalisation refuses it.
  std::vector<float> narrow{100.0f, 107.9f};
  EXPECT_FALSE(ex::normalize_sparse(narrow));
}

TEST(Phases, StructuralSkipAndMaskRule) {
  const Quad coverage = rect(0, 0, 300, 100);
  const auto t = *barcode_research_core::scan::transform(coverage);
  struct Row {
    bool marked;
    uint64_t discovery_paths;
    uint64_t runs;
    bool skipped;
    bool kept;
  };
  // Ten discovery lines with fewer than 30 runs skip the plan whether or not the region is marked.
  // With 30 runs the mark decides, and an unmarked plan is emptied without being counted as
  // skipped. Nine discovery lines are too few to judge the structure, so the marked plan stays.
  for (const Row row : {Row{false, 10, 29, true, false}, Row{true, 10, 29, true, false}, Row{true, 10, 30, false, true},
                        Row{false, 10, 30, false, false}, Row{true, 9, 29, false, true}}) {
    const std::string name = std::to_string(row.marked) + "/" + std::to_string(row.discovery_paths) + "/" +
                             std::to_string(row.runs);
    RegionScanOptions o;
    // The candidate has index 1, so 0b10 marks it and 0b01 does not. It sits at place 0 in the
    // list, which shows that the mask goes by candidate_index.
    o.candidate_mask = row.marked ? 0b10 : 0b01;
    ex::PolicyState state = ex::policy_state(o, true, 1);
    ex::Candidate c;
    c.candidate_index = 1;
    c.coverage = coverage;
    c.work.discovery_paths = row.discovery_paths;
    c.work.retry_paths = row.discovery_paths;
    c.work.max_run_count = row.runs;
    ex::Experiment e;
    ex::plan_pass(e, state, {&c, 1});
    ASSERT_EQ(state.plans.size(), 1u);
    // An emptied plan still exists, because its transform is needed by later phases; a missing
    // plan means that the region had no transform.
    ASSERT_TRUE(state.plans[0].has_value()) << name;
    // What the planner alone makes of the same candidate.
    ex::WorkCounters planner;
    // The discovery lines have already used part of the default 512 per candidate, so the planner
    // is given the remainder, 502 or 503.
    const auto plan = ms::scaled_plan_density(t, 512 - row.discovery_paths, planner, std::nullopt, true, false);
    ASSERT_TRUE(plan.ok());
    ASSERT_FALSE(plan->empty());
    EXPECT_EQ(c.work.structural_retry_skipped, row.skipped ? plan->size() : 0u) << name;
    EXPECT_EQ(state.plans[0]->segments.size(), row.kept ? plan->size() : 0u) << name;
    // Dropping the Segments doesn't turn them into pending lines; what is pending is just what the
    // planner itself could not fit.
    EXPECT_EQ(c.work.retry_paths_pending, planner.retry_paths_pending) << name;
    EXPECT_EQ(c.work.scale_hint_used, 0u) << name;
  }
  // A region without a transform gets no plan and no error flag.
  ex::PolicyState state = ex::policy_state({}, true, 1);
  ex::Candidate bad;
  bad.coverage = Quad{{{0, 0}, {100, 100}, {100, 0}, {0, 100}}};
  ex::Experiment e;
  ex::plan_pass(e, state, {&bad, 1});
  EXPECT_FALSE(state.plans[0].has_value());
  EXPECT_EQ(bad.error, 0);
}

TEST(Phases, LoopsTakeOneLinePerCandidateAtATime) {
  struct Row {
    std::string name;
    uint64_t candidate_paths;
    bool unbounded;
    uint64_t b_used;  // retry_paths of the second candidate before the loop
    std::vector<std::pair<size_t, double>> expected;  // (candidate, Segment position)
  };
  // With a total cap of 10 and 7 used, three lines are left and the candidates alternate: first,
  // second, first. Unbounded lifts that total, but the cap per candidate still applies, so 0 stops
  // everything and a candidate at 4 of 4 is passed over.
  const std::vector<Row> rows{
      {"three left", 512, false, 0, {{0, 0.0}, {1, 0.5}, {0, 0.1}}},
      {"unbounded", 512, true, 0, {{0, 0.0}, {1, 0.5}, {0, 0.1}, {0, 0.2}}},
      {"no candidate paths", 0, true, 0, {}},
      {"second candidate used up", 4, true, 4, {{0, 0.0}, {0, 0.1}, {0, 0.2}}},
  };
  // Plan Segments and extension Segments have to obey the same turns and caps, so each row runs
  // once with either source.
  for (const bool extension : {false, true}) {
    for (const Row& row : rows) {
      RegionScanOptions o;
      o.max_candidate_paths = row.candidate_paths;
      o.max_total_paths = 10;
      o.unbounded = row.unbounded;
      ex::PolicyState state = ex::policy_state(o, true, 2);
      state.path_total = 7;
      std::vector<ex::Candidate> cs{planned(state, rect(0, 0, 100, 100), 0), planned(state, rect(0, 0, 100, 100), 1)};
      const auto seg = [](double p) { return ms::Segment{0, p, -0.15, 1.15, 64, 0, 0}; };
      std::vector<std::vector<ms::Segment>> lists{{seg(0.0), seg(0.1), seg(0.2)}, {seg(0.5)}};
      if (extension) {
        state.extensions = lists;
      } else {
        for (size_t i = 0; i < 2; ++i) state.plans[i]->segments = lists[i];
      }
      cs[1].work.retry_paths = row.b_used;
      // The second candidate's count is already spent: taking its line must not wrap it.
      cs[0].work.retry_paths_pending = 4;
      cs[1].work.retry_paths_pending = 0;
      std::vector<std::pair<size_t, double>> visits;
      ex::line_loop(state, cs, extension, [&](const sp::Transform&, const ms::Segment& s, ex::Candidate& c) {
        visits.emplace_back(c.candidate_index, s.position);
        // The loop leaves charging to the callback. Without this increment the total would stay at
        // 7 and the first row would visit a fourth line.
        ++state.path_total;
      });
      EXPECT_EQ(visits, row.expected) << row.name << (extension ? " (extension)" : "");
      uint64_t first = 0;
      for (const auto& v : visits) first += v.first == 0 ? 1 : 0;
      // Each visit takes one line off the pending count: two visits in the first row leave 4 - 2 =
      // 2.
      EXPECT_EQ(cs[0].work.retry_paths_pending, 4 - first) << row.name;
      EXPECT_EQ(cs[1].work.retry_paths_pending, 0u) << row.name;
    }
  }
}

TEST(Phases, ExtensionChargeAgainstACopyOfTheChecks) {
  // 20 observations cost (20 + 64)^2 = 7056, one costs 65^2 = 4225.
  struct Row {
    uint64_t checks;
    size_t first, second;  // extension Segments of each candidate
  };
  // Both charges add up to 7056 + 4225 = 11281, so that budget serves both candidates and 11280
  // leaves the second without. With 5000 the first is refused at no charge and the second still
  // fits.
  for (const Row row : {Row{5000, 0, 4}, Row{11281, 4, 4}, Row{11280, 4, 0}, Row{1000, 0, 0}}) {
    ex::PolicyState state = ex::policy_state({}, true, 2);
    state.budget.checks = row.checks;
    std::vector<ex::Candidate> cs{planned(state, rect(0, 0, 200, 100)), planned(state, rect(0, 0, 200, 100), 1)};
    cs[0].observations.push_back(read_at(0.5, 0.2, 0.8, 0.01f));
    for (int k = 1; k < 20; ++k) {
      ex::Observation blocking = read_at(0.5, 0.2, 0.8, 0.0f);
      // Blocking observations raise the charge through their number, while the list below still
      // holds the four Segments of a single read.
      blocking.kind = 1;
      cs[0].observations.push_back(blocking);
    }
    cs[1].observations.push_back(read_at(0.5, 0.2, 0.8, 0.01f));
    ex::Experiment e;
    ex::extension_pass(e, state, cs);
    EXPECT_EQ(state.extensions[0].size(), row.first) << row.checks;
    EXPECT_EQ(state.extensions[1].size(), row.second) << row.checks;
    EXPECT_EQ(cs[0].work.retry_paths_pending, row.first) << row.checks;
    // The charge runs on a copy, so planning extensions takes nothing from the checks left for the
    // final assembly.
    EXPECT_EQ(state.budget.checks, row.checks);
  }
}

TEST(Phases, ExtensionSegmentsOrderDuplicatesAndCap) {
  // A 200 x 100 px region: lines of axis 0 lie 100 px apart per unit of position.
  ex::PolicyState state = ex::policy_state({}, true, 1);
  ex::Candidate c = planned(state, rect(0, 0, 200, 100));
  c.observations = {read_at(0.3, 0.2, 0.8, 0.02f), read_at(0.6, 0.2, 0.8, 0.01f),
                    read_at(0.603, 0.2, 0.8, 0.015f), read_at(0.5, 0.4, 0.4, 0.001f)};
  ex::Experiment e;
  // Reads are taken by rising cost, so 0.6 comes before 0.3. The read at 0.603 lies 0.3 px from
  // 0.6 and its lines count as duplicates. The read at 0.5 is the cheapest but has no length, so
  // it adds nothing, and two reads of four Segments remain.
  ex::extension_pass(e, state, {&c, 1});
  const auto& l = state.extensions[0];
  ASSERT_EQ(l.size(), 8u);
  const std::vector<double> offsets{-1, 1, -2, 2};
  for (size_t k = 0; k < 8; ++k) {
    // Offsets are in pixels and one unit of position is 100 px, so the first read gives 0.59,
    // 0.61, 0.58 and 0.62: nearest lines first, alternating sides.
    const double q = (k < 4 ? 0.6 : 0.3) + offsets[k % 4] / 100.0;
    EXPECT_EQ(l[k].position, q) << k;
    // Each end is moved out by 15% of the read's own length of 0.6, which gives 0.11 to 0.89.
    EXPECT_DOUBLE_EQ(l[k].start, 0.2 - 0.15 * 0.6);
    EXPECT_DOUBLE_EQ(l[k].end, 0.8 + 0.15 * 0.6);
    EXPECT_EQ(l[k].samples, 156u);  // ceil(1.3 x 120 px)
    EXPECT_EQ(l[k].unresolved, 0);
  }
  EXPECT_EQ(c.work.sampling_plan_capped, 0u);

  // Sixteen reads of four Segments fill the list exactly and the reads end; fifteen and a
  // read near the edge (two Segments) leave two places for the next read's four.
  struct Row {
    std::string name;
    std::vector<double> positions;
    uint64_t capped;
  };
  std::vector<Row> rows{{"filled by a last Segment", {}, 0}, {"filled mid-read", {}, 1}};
  for (int k = 0; k < 16; ++k) rows[0].positions.push_back(0.05 + 0.05 * k);
  for (int k = 0; k < 15; ++k) rows[1].positions.push_back(0.05 + 0.05 * k);
  rows[1].positions.push_back(0.995);  // offsets +1, +2 fall outside: two Segments
  rows[1].positions.push_back(0.9);    // its second Segment is the 65th
  // This seventeenth read finds the list already full. It is never started, so the plan is not
  // reported as capped.
  rows[0].positions.push_back(0.9);
  for (const Row& row : rows) {
    ex::PolicyState s = ex::policy_state({}, true, 1);
    ex::Candidate d = planned(s, rect(0, 0, 200, 100));
    float cost = 0.001f;
    for (const double p : row.positions) {
      d.observations.push_back(read_at(p, 0.2, 0.8, cost));
      // Rising costs make the pass take the reads in the order listed. With equal or falling costs
      // the list could fill at a different read, and the capped count would change.
      cost += 0.001f;
    }
    ex::extension_pass(e, s, {&d, 1});
    EXPECT_EQ(s.extensions[0].size(), 64u) << row.name;
    EXPECT_EQ(d.work.sampling_plan_capped, row.capped) << row.name;

    EXPECT_EQ(d.work.retry_paths_pending, 64u) << row.name;
  }
}

TEST(Phases, TruncatedFinalAssemblyKeepsEarlierDetections) {
  const Image flat = dravik_test::make_image(220, 120, 1, 0, 128);
  struct Row {
    uint64_t truncated;
    uint64_t retry_paths;
    size_t detections;
    uint64_t retained;
  };
  // With a truncated earlier association the two detections survive and are counted as retained.
  // Without truncation the new, empty result replaces them. With no retry lines the assembly has
  // nothing new to work on, so the detections stay and nothing is counted as retained.
  for (const Row row : {Row{1, 1, 2, 2}, Row{0, 1, 0, 0}, Row{1, 0, 2, 0}}) {
    ex::PolicyState state = ex::policy_state({}, true, 1);
    // An empty budget and no observations mean that the assembly itself can't produce a detection,
    // so any that are left must be the earlier ones.
    state.budget = {0, 0};
    ex::Candidate c = planned(state, rect(10, 10, 210, 110));
    c.work.association_truncated = row.truncated;
    c.work.retry_paths = row.retry_paths;
    c.detections.resize(2);
    ex::Experiment e;
    ex::final_assembly(e, view_of(flat), state, {&c, 1});
    EXPECT_EQ(c.detections.size(), row.detections) << row.truncated << "/" << row.retry_paths;
    EXPECT_EQ(c.work.retained_initial_detections, row.retained) << row.truncated << "/" << row.retry_paths;
  }
}

TEST(Phases, RescueLinesPerAxis) {
  const Image flat = dravik_test::make_image(500, 200, 1, 0, 128);
  struct Row {
    std::string name;
    double width, height;
    uint64_t runs;
    uint64_t candidate_paths;
    uint64_t lines, pending;
  };
  // An axis contributes ten lines when its length lies within 76 to 384 px, so 300 x 100 gives 20,
  // while 400 or 70 on one side leaves 10. Lines held back by the cap per candidate go to pending,
  // as in 1 + 19. Below 30 runs the region doesn't qualify, so nothing is pending either.
  const std::vector<Row> rows{
      {"300 x 100", 300, 100, 30, 512, 20, 0},
      {"no candidate paths", 300, 100, 30, 0, 0, 20},
      {"one cap left", 300, 100, 30, 1, 1, 19},
      {"axis over 384 px", 400, 100, 30, 512, 10, 0},
      {"axis under 76 px", 300, 70, 30, 512, 10, 0},
      {"29 runs", 300, 100, 29, 512, 0, 0},
  };
  for (const Row& row : rows) {
    RegionScanOptions o;
    o.max_candidate_paths = row.candidate_paths;
    ex::PolicyState state = ex::policy_state(o, true, 1);
    ex::Candidate c = planned(state, rect(10, 10, 10 + row.width, 10 + row.height));
    c.work.max_run_count = row.runs;
    ex::Experiment e;
    ex::rescue_pass(e, view_of(flat), state, {&c, 1});
    EXPECT_EQ(c.work.phase_rescue_paths, row.lines) << row.name;
    EXPECT_EQ(c.work.retry_paths, row.lines) << row.name;
    // Rescue lines also count towards the total shared by all candidates, not just towards their
    // own counters.
    EXPECT_EQ(state.path_total, row.lines) << row.name;
    EXPECT_EQ(c.work.retry_paths_pending, row.pending) << row.name;
  }
  // The shifted lines of one axis: half a pixel either way along the full line.
  ex::PolicyState state = ex::policy_state({}, true, 1);
  // At 50 px high the second axis is too short for rescue, so all ten lines run along the 300 px
  // side and share one sample count.
  ex::Candidate c = planned(state, rect(10, 10, 310, 60));
  c.work.max_run_count = 30;
  ex::Experiment e;
  ex::rescue_pass(e, view_of(flat), state, {&c, 1});
  EXPECT_EQ(c.work.phase_rescue_paths, 10u);
  EXPECT_EQ(c.work.samples, 10u * 390);  // shifted along itself, each line stays 1.3 x 300 px
}

TEST(ScanPolicy, WholePolicyOverASymbolAndABarredRegion) {
  const Symbol s = symbol_frame();
  Image image = s.frame.image;
  // Forty bars over a 240 x 100 region at the bottom: bar structure but no read.
  for (uint32_t y = 200; y < 300; ++y) {
    // A period of 6 px over 240 columns gives 40 bars, enough to pass the 30-run threshold for
    // rescue.
    for (uint32_t x = 80; x < 320; ++x) image.at(x, y) = (x - 80) % 6 < 3 ? 40 : 200;
  }
  const std::vector<Quad> quads{s.field, rect(80, 200, 320, 300)};
  const auto view = view_of(image);
  ex::Experiment e;
  ex::AssociationBudget unused{200000, 2000000};
  // This separate initial pass is the baseline: the policy's detections and association checks for
  // the symbol are compared with it below.
  const auto initial = ex::initial_pass(e, view, s.field, 0, ex::kMultiFixed5, unused);
  ASSERT_FALSE(initial.detections.empty());

  struct Row {
    std::string name;
    uint64_t candidate_paths;
  };
  for (const Row& row : {Row{"defaults", 512}, Row{"no candidate paths", 0}}) {
    RegionScanOptions o;
    o.max_candidate_paths = row.candidate_paths;
    const auto r = e.scan_policy(view, quads, o, true);
    ASSERT_TRUE(r.ok());
    const auto& sym = (*r)[0];
    const auto& bars = (*r)[1];
    EXPECT_EQ(sym.discovery_done, 1);
    EXPECT_EQ(bars.discovery_done, 1);
    ASSERT_FALSE(sym.detections.empty()) << row.name;
    EXPECT_EQ(sym.detections[0].digits, kDigits) << row.name;
    EXPECT_TRUE(bars.detections.empty()) << row.name;
    EXPECT_GE(bars.work.max_run_count, 30u) << row.name;
    if (row.candidate_paths == 0) {
      EXPECT_EQ(sym.work.retry_paths, 0u);
      // The cap per candidate covers retry lines, so the ten lines of the initial pass are still
      // sampled at 0.
      EXPECT_EQ(sym.work.paths, 10u);
      EXPECT_EQ(sym.detections.size(), initial.detections.size());
      EXPECT_EQ(sym.work.association_checks, initial.work.association_checks);  // no final assembly
      EXPECT_GT(sym.work.retry_paths_pending, 10u);  // discovery and extension Segments
      EXPECT_EQ(bars.work.retry_paths, 0u);
      EXPECT_EQ(bars.work.phase_rescue_paths, 0u);
      EXPECT_GE(bars.work.retry_paths_pending, 30u);  // ten discovery and 20 rescue lines
    } else {
      // The symbol's claim covers its plan and its extension lines: only the discovery
      // lines beside the claim are sampled, and the final assembly keeps the read.
      EXPECT_EQ(sym.work.retry_paths, 4u);
      // Six lines go in discovery, as in the early-claims test; more than six shows that the claim
      // also removes plan or extension lines.
      EXPECT_GT(sym.work.reuse_paths_removed, 6u);
      EXPECT_GT(sym.work.association_checks, initial.work.association_checks);
      // Unmarked without a read: the plan is emptied, so only discovery and rescue.
      EXPECT_EQ(bars.work.phase_rescue_paths, 20u);
      // Ten discovery lines and twenty rescue lines make 30, so no plan Segment was sampled.
      EXPECT_EQ(bars.work.retry_paths, 30u);
    }
    // A second call over the same experiment gives the same candidates.
    const auto again = e.scan_policy(view, quads, o, true);
    ASSERT_TRUE(again.ok());
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((*again)[i].observations.size(), (*r)[i].observations.size());
      EXPECT_EQ((*again)[i].work.samples, (*r)[i].work.samples);
    }
  }
}
