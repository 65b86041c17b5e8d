/*
 * Checks how per-quad scan candidates become one frame result and how that result is written as
 * JSON. Reconciliation tests build candidates by hand, run them through fr::reconcile_image over a
 * uniform image and read the barcodes, counters and unfinished flag that come out. JSON tests fill
 * a result directly and compare text, so key order and number form count as behaviour. Scanner
 * tests pass quads to RegionScanner::scan, first for option limits and bad geometry, then on
 * rendered EAN-13 symbols where the whole path runs.
 */
#include "native-core/region_scan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "native-core/frame.h"
#include "native-core/region_json.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace fr = barcode_research_core::frame;
namespace rs = barcode_research_core::region_scan;
namespace rj = barcode_research_core::region_json;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using barcode_research_core::RegionScanOptions;
using dravik_test::view_of;

namespace {

// Both codes carry a valid EAN-13 check digit. For the first, the weighted sum is 20 + 3·23 = 89,
// so the last digit must be 1.
constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits(kOtherCode);

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), so polygon[1].x is the right edge. The
// representative check in GroupingDecisions relies on that.
Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

ex::CandidateDetection detection(const Quad& q, const std::array<uint8_t, 13>& digits = kA, uint64_t support = 3) {
  return ex::CandidateDetection{q, support, 0, digits};
}

// Work counters and the error field keep their defaults, so a test sets just the ones it is about.
// The default coverage equals the 640×480 image in Reconciled.
ex::Candidate candidate(uint64_t index, std::vector<ex::CandidateDetection> detections,
                        Quad coverage = rect(0, 0, 640, 480)) {
  ex::Candidate c;
  c.candidate_index = index;
  c.coverage = coverage;
  c.detections = std::move(detections);
  return c;
}

// Leaves the decision to geometry, for cases where the overlap numbers alone should settle whether
// two detections merge.
RegionScanOptions no_identity() {
  RegionScanOptions o;
  o.identity_checks = false;
  return o;
}

// Owns the image next to the frame made from it. The image is a member initialiser, so it exists
// before the constructor body takes a view of it, and the view's pixels outlive the reconciliation
// call.
struct Reconciled {
  dravik_test::Image image = dravik_test::make_image(640, 480, 1, 0, 200);
  fr::Frame frame;
  Reconciled(std::vector<ex::Candidate> candidates, const RegionScanOptions& options = {}) {
    frame = fr::reconcile_image(std::move(candidates), view_of(image), options);
  }
};

}  // namespace

TEST(FrameReport, EmptyFrameIsFixed) {
  // The full text is compared, so renaming, reordering or adding a key fails here. The key style
  // is mixed (observationCount beside pending_observations) and has to stay that way for the
  // comparison to hold.
  EXPECT_EQ(rj::frame_json(rs::ScanResult{}),
            "{\"unfinished\":false,\"diagnostics\":{\"observationsIncluded\":false,\"observationCount\":0},"
            "\"reconciliation\":{\"comparisons\":0,\"merged\":0,\"ambiguous\":0,\"conflicting\":0,"
            "\"pending_observations\":0,\"truncated\":false,\"source_pairs\":0,\"source_matches\":0,"
            "\"source_pixels\":0,\"source_capped\":0,\"pending_coverage_checks\":0,\"pending_quarantined\":0,"
            "\"optional_identity_deferred\":0,\"source_cache_hits\":0},\"barcodes\":[],\"candidates\":[]}");
}

TEST(FrameReport, NumberFormsAndCandidateObjects) {
  const Quad point_quad{{{1.0, 2.5}, {1.0, 2.5}, {1.0, 2.5}, {1.0, 2.5}}};
  // Two number styles are in use: coverage drops the fraction of whole values and has no spaces
  // (1), while detection polygons keep it and add a space after commas (1.0). NaN and infinity
  // have no JSON form and become null.
  EXPECT_EQ(rj::coverage_json(point_quad), "[[1,2.5],[1,2.5],[1,2.5],[1,2.5]]");
  EXPECT_EQ(rj::coverage_json(Quad{{{std::nan(""), 0}, {1, 0}, {1, 1}, {0, 1}}}), "[[null,0],[1,0],[1,1],[0,1]]");
  EXPECT_EQ(rj::finite_json(1e20), "100000000000000000000");
  EXPECT_EQ(rj::finite_json(INFINITY), "null");
  {
    std::string out;
    rj::append_detection(out, detection(point_quad));
    EXPECT_EQ(out, "{\"text\":\"4006381333931\",\"polygon\":[[1.0, 2.5], [1.0, 2.5], [1.0, 2.5], [1.0, 2.5]],"
                   "\"support\":3,\"axis\":0}");
  }
  {
    fr::Barcode b;
    b.candidate_indices = {1, 3};
    b.digits = kA;
    std::string out;
    rj::append_barcode(out, b);
    EXPECT_NE(out.find("\"candidate_indices\":[1, 3]"), std::string::npos) << out;
  }

  // Four candidates, each reaching a different state in the output: finished with a NaN time,
  // invalid geometry, retry paths pending, and sampling error. They go straight into the result
  // without reconciliation, so the writer has to derive error_detail and the candidate's
  // unfinished value itself.
  ex::Candidate c = candidate(4, {detection(rect(10, 10, 200, 40))}, rect(0, 0, 300, 100));
  c.ms = std::nan("");
  c.work.paths = 10;
  c.work.extrema_decoder_calls = 7;
  c.observations.resize(3);
  // The edges (0,0)-(100,100) and (100,0)-(0,100) cross at (50,50). Such a quad is labelled
  // invalid_geometry while error and unfinished both stay false.
  ex::Candidate bent = candidate(5, {}, Quad{{{0, 0}, {100, 100}, {100, 0}, {0, 100}}});
  ex::Candidate pending = candidate(6, {}, rect(0, 0, 300, 100));
  pending.work.retry_paths_pending = 1;
  ex::Candidate failed = candidate(7, {}, rect(0, 0, 300, 100));
  failed.error = 1;
  rs::ScanResult result;
  result.frame.candidates = {c, bent, pending, failed};
  const std::string text = rj::frame_json(result);
  EXPECT_NE(text.find("\"observationCount\":3"), std::string::npos);
  EXPECT_NE(text.find("\"ms\":null"), std::string::npos);
  EXPECT_NE(text.find("\"candidate_index\":5,\"coverage\":[[0,0],[100,100],[100,0],[0,100]],\"error\":false,"
                      "\"error_detail\":\"invalid_geometry\",\"unfinished\":false"),
            std::string::npos);
  EXPECT_NE(text.find("\"candidate_index\":6,\"coverage\":[[0,0],[300,0],[300,100],[0,100]],\"error\":false,"
                      "\"error_detail\":null,\"unfinished\":true,\"ms\":0"),
            std::string::npos);
  EXPECT_NE(text.find("\"error\":true,\"error_detail\":\"sampling_error\",\"unfinished\":true"), std::string::npos);

  // ordered_json keeps members in the order they were written. Plain nlohmann::json sorts keys,
  // which would make the two order checks below meaningless.
  const auto doc = nlohmann::ordered_json::parse(text);
  const auto& first = doc["candidates"][0];
  // The three observations are counted in the diagnostics, but the candidate's own array stays
  // empty.
  EXPECT_EQ(first["observations"].size(), 0u);
  EXPECT_EQ(first["detections"].size(), 1u);
  EXPECT_EQ(first["work"]["paths"], 10);
  EXPECT_EQ(first["work"]["extrema_decoder_calls"], 7);
  // The size is asserted before the loop because k steps through WORK_KEYS once per member with no
  // bound check of its own.
  ASSERT_EQ(first["work"].size(), 70u);
  size_t k = 0;
  for (const auto& [key, value] : first["work"].items()) EXPECT_EQ(key, ex::WORK_KEYS[k++].key);
  std::vector<std::string> members;
  for (const auto& [key, value] : first.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"candidate_index", "coverage", "error", "error_detail", "unfinished",
                                                "ms", "work", "detections", "observations"}));
}

TEST(RegionScanner, ValidationErrorsAndOrder) {
  const dravik_test::Image image = dravik_test::make_image(200, 120, 1, 0, 128);
  const auto view = view_of(image);
  rs::RegionScanner scanner;
  const Quad ok = rect(10, 10, 190, 110);
  {
    // One more than the 64 quads accepted further down. The whole call is refused, not just the
    // extra quad.
    std::vector<Quad> quads(65, ok);
    const auto r = scanner.scan(view, quads, RegionScanOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), sp::Error::Parameters);
  }
  struct Bad {
    std::string name;
    RegionScanOptions options;
  };
  // Each entry breaks one limit and leaves the other options at their defaults, so a refusal can
  // be pinned on the named option. max_barcodes is tried on both sides of its range, at 0 and
  // 4097.
  std::vector<Bad> bad(6);
  bad[0] = {"max_candidate_paths", {}};
  bad[0].options.max_candidate_paths = 4097;
  bad[1] = {"max_total_paths", {}};
  bad[1].options.max_total_paths = 65537;
  bad[2] = {"association_check_budget", {}};
  bad[2].options.association_check_budget = 2000001;
  bad[3] = {"association_sample_budget", {}};
  bad[3].options.association_sample_budget = 16000001;
  bad[4] = {"max_barcodes 0", {}};
  bad[4].options.max_barcodes = 0;
  bad[5] = {"max_barcodes 4097", {}};
  bad[5].options.max_barcodes = 4097;
  for (const Bad& b : bad) {
    const auto r = scanner.scan(view, std::vector<Quad>{ok}, b.options);
    ASSERT_FALSE(r.ok()) << b.name;
    EXPECT_EQ(r.error(), sp::Error::Parameters) << b.name;
  }
  {
    // The largest accepted values together. 64 candidates of 4096 paths come to 262144, far above
    // the 65537 refused as a total, so the limits are checked one by one and not as a product.
    RegionScanOptions o;
    o.max_barcodes = 4096;
    o.max_candidate_paths = 4096;
    const auto r = scanner.scan(view, std::vector<Quad>(64, ok), o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->frame.candidates.size(), 64u);
    EXPECT_EQ(r->frame.candidates[63].candidate_index, 63u);
    EXPECT_EQ(r->frame.candidates[63].discovery_done, 1);
  }
  {
    // No quads is a successful, finished scan with nothing in it, not a parameter error.
    const auto r = scanner.scan(view, {}, RegionScanOptions{});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->frame.candidates.empty());
    EXPECT_TRUE(r->frame.barcodes.empty());
    EXPECT_TRUE(r->errors.empty());
    EXPECT_FALSE(r->frame.unfinished);
  }
  {
    // A bow tie, a good quad, and a convex quad whose extended lines cross its horizon.
    const std::vector<Quad> quads{Quad{{{0, 0}, {100, 100}, {100, 0}, {0, 100}}}, ok,
                                  Quad{{{0, 0}, {100, 45}, {100, 55}, {0, 100}}}};
    // The third quad's long sides follow y = 0.45x and y = 100 − 0.45x and meet at x ≈ 111, just
    // past its right edge at 100. It is convex, yet extending its lines a little reaches the
    // horizon.
    const auto r = scanner.scan(view, quads, RegionScanOptions{});
    ASSERT_TRUE(r.ok());
    // Bad quads do not fail the call. They are listed by input index, the bool telling the two
    // kinds apart, and the frame becomes unfinished while the good quad at index 1 has no entry.
    EXPECT_EQ(r->errors, (std::vector<std::pair<uint64_t, bool>>{{0, false}, {2, true}}));
    EXPECT_FALSE(r->flag);
    EXPECT_TRUE(r->frame.unfinished);
  }
}

TEST(Reconciliation, GroupingDecisions) {
  {
    // The overlap is 80×10 = 800 and the union 1200 + 1200 − 800 = 1600, an IoU of 0.5, which
    // merges. Candidates arrive as 3, 1 but the barcode lists them in ascending order.
    Reconciled r({candidate(3, {detection(rect(0, 0, 120, 10))}), candidate(1, {detection(rect(40, 0, 160, 10))})});
    EXPECT_EQ(r.frame.reconciliation.merged, 1u);
    ASSERT_EQ(r.frame.barcodes.size(), 1u);
    EXPECT_EQ(r.frame.barcodes[0].candidate_indices, (std::vector<uint64_t>{1, 3}));
    EXPECT_FALSE(r.frame.unfinished);
  }
  {
    // IoU 0.49, 0.84 of the smaller area.
    const double width = (84.0 / 0.49 - 16.0) / 10.0;
    // The overlap is 8.4×10 = 84, so a union of 84 / 0.49 ≈ 171.4 gives the second box a width of
    // about 15.54. The pair is compared once and stays apart.
    Reconciled r({candidate(0, {detection(rect(0, 0, 10, 10))}), candidate(1, {detection(rect(1.6, 0, 1.6 + width, 10))})},
                 no_identity());
    EXPECT_EQ(r.frame.barcodes.size(), 2u);
    EXPECT_EQ(r.frame.reconciliation.merged, 0u);
    EXPECT_EQ(r.frame.reconciliation.comparisons, 1u);
  }
  {
    // Different digits at the same place cancel each other: neither is reported, and the frame is
    // unfinished because the conflict is left open.
    Reconciled r({candidate(0, {detection(rect(0, 0, 100, 10), kA)}), candidate(1, {detection(rect(0, 0, 100, 10), kB)})});
    EXPECT_TRUE(r.frame.barcodes.empty());
    EXPECT_EQ(r.frame.reconciliation.conflicting, 1u);
    EXPECT_TRUE(r.frame.unfinished);
  }
  {
    // The wide detection covers both narrow ones equally, a third of its area each, so there is no
    // single match for it. Three detections leave two barcodes.
    Reconciled r({candidate(0, {detection(rect(0, 0, 100, 10)), detection(rect(200, 0, 300, 10))}),
                  candidate(1, {detection(rect(0, 0, 300, 10))})});
    EXPECT_EQ(r.frame.reconciliation.ambiguous, 1u);
    EXPECT_EQ(r.frame.barcodes.size(), 2u);
    EXPECT_TRUE(r.frame.unfinished);
  }
  {
    // Supports 4, 7, 7 (in area order): the third is the representative.
    Reconciled r({candidate(0, {detection(rect(0, 0, 100, 10), kA, 4), detection(rect(0, 0, 101, 10), kA, 7),
                                detection(rect(0, 0, 102, 10), kA, 7)})});
    ASSERT_EQ(r.frame.barcodes.size(), 1u);
    // Areas are 1000, 1010 and 1020, and the right edge tells which box was kept. Support 7 beats
    // 4, and the tie at 7 goes to the later, larger box.
    EXPECT_EQ(r.frame.barcodes[0].polygon[1].x, 102.0);
    EXPECT_EQ(r.frame.barcodes[0].support, 7u);
    EXPECT_EQ(r.frame.barcodes[0].candidate_indices, (std::vector<uint64_t>{0}));
  }
}

TEST(Reconciliation, ExclusionBudgetsAndCut) {
  {
    // The other candidate's detection lies inside this one's coverage, so it is quarantined until
    // this candidate is finished. Pending observations are the 2 retained here plus that 1.
    ex::Candidate held = candidate(0, {detection(rect(0, 0, 50, 10))}, rect(0, 0, 200, 100));
    held.work.retained_initial_detections = 2;
    Reconciled r({held, candidate(1, {detection(rect(20, 20, 120, 40))})});
    EXPECT_TRUE(r.frame.barcodes.empty());
    EXPECT_EQ(r.frame.reconciliation.pending_quarantined, 1u);
    EXPECT_EQ(r.frame.reconciliation.pending_observations, 2u + 1u);
    EXPECT_EQ(r.frame.reconciliation.pending_coverage_checks, 1u);
  }
  {
    // The reverse of the case above: two detections against one retained. Both cases count 2, the
    // larger of the two numbers, so nothing is counted twice.
    ex::Candidate cut = candidate(0, {detection(rect(0, 0, 50, 10)), detection(rect(0, 20, 50, 30))});
    cut.work.association_truncated = 1;
    cut.work.retained_initial_detections = 1;
    Reconciled r({cut});
    EXPECT_EQ(r.frame.reconciliation.pending_observations, 2u);
    EXPECT_TRUE(r.frame.unfinished);
  }
  {
    // The candidates spent the whole check budget.
    RegionScanOptions o;
    // 60 + 40 checks use up the budget of 100. The two detections still need comparing with each
    // other, so both stay pending and no barcode is reported.
    o.association_check_budget = 100;
    ex::Candidate a = candidate(0, {detection(rect(0, 0, 100, 10))});
    a.work.association_checks = 60;
    ex::Candidate b = candidate(1, {detection(rect(300, 0, 400, 10))});
    b.work.association_checks = 40;
    Reconciled two({a, b}, o);
    EXPECT_TRUE(two.frame.barcodes.empty());
    EXPECT_TRUE(two.frame.reconciliation.truncated);
    EXPECT_EQ(two.frame.reconciliation.pending_observations, 2u);
    EXPECT_TRUE(two.frame.unfinished);
    // Sums beyond the u64 range saturate: nothing is left.
    a.work.association_checks = UINT64_MAX;
    b.work.association_checks = UINT64_MAX;
    Reconciled saturated({a, b}, o);
    EXPECT_TRUE(saturated.frame.reconciliation.truncated);
    EXPECT_EQ(saturated.frame.reconciliation.comparisons, 0u);
    // A lone detection has nothing to be compared with, so it is reported even though its
    // candidate spent the whole budget.
    a.work.association_checks = 100;
    Reconciled one({a}, o);
    EXPECT_EQ(one.frame.barcodes.size(), 1u);
    EXPECT_FALSE(one.frame.reconciliation.truncated);
  }
  {
    RegionScanOptions o;
    o.max_barcodes = 1;
    // With room for one barcode, the higher support wins even though it comes second in the input.
    // The dropped one is signalled through truncated.
    Reconciled r({candidate(0, {detection(rect(0, 0, 100, 10), kA, 3), detection(rect(300, 0, 400, 10), kB, 5)})}, o);
    ASSERT_EQ(r.frame.barcodes.size(), 1u);
    EXPECT_EQ(r.frame.barcodes[0].support, 5u);
    EXPECT_TRUE(r.frame.reconciliation.truncated);
  }
}

TEST(Reconciliation, EachCandidateTriggerMakesTheFrameUnfinished) {
  using Field = uint64_t ex::WorkCounters::*;
  // Pointers to members let one loop set each counter in turn. The name travels along so that a
  // failure tells which counter was ignored.
  const std::vector<std::pair<std::string, Field>> triggers{
      {"invalid_veto_intervals", &ex::WorkCounters::invalid_veto_intervals},
      {"retry_paths_pending", &ex::WorkCounters::retry_paths_pending},
      {"sampling_plan_capped", &ex::WorkCounters::sampling_plan_capped},
      {"capped_paths", &ex::WorkCounters::capped_paths},
      {"truncated_paths", &ex::WorkCounters::truncated_paths},
      {"association_truncated", &ex::WorkCounters::association_truncated},
  };
  {
    // The control case: with zero counters the frame is finished, so in the loop below the single
    // counter set to 1 is what changes the flag.
    Reconciled clean({candidate(0, {detection(rect(0, 0, 100, 10))})});
    EXPECT_FALSE(clean.frame.unfinished);
  }
  for (const auto& [name, field] : triggers) {
    ex::Candidate c = candidate(0, {});
    c.work.*field = 1;
    Reconciled r({c});
    EXPECT_TRUE(r.frame.unfinished) << name;
  }
  ex::Candidate failed = candidate(0, {});
  failed.error = 1;
  Reconciled r({failed});
  EXPECT_TRUE(r.frame.unfinished);
}

TEST(FrameGeometry, IntersectionAndSameSpace) {
  const Quad a = rect(0, 0, 10, 10);
  // The shared square runs from 5 to 10 on both axes, 5×5 = 25.
  EXPECT_EQ(fr::intersection(a, rect(5, 5, 15, 15)), 25.0);
  EXPECT_EQ(fr::intersection(a, rect(20, 0, 30, 10)), 0.0);
  // Orientation of the clipping quad does not matter.
  const Quad reversed{{{0, 10}, {10, 10}, {10, 0}, {0, 0}}};
  EXPECT_EQ(fr::intersection(rect(5, 5, 15, 15), reversed), 25.0);
  EXPECT_TRUE(fr::same_space(a, a));
  // Quad{} has all corners at the origin and therefore no area, and the next quad has an infinite
  // corner. Both must give false instead of a ratio built on zero or infinity.
  EXPECT_FALSE(fr::same_space(a, Quad{}));
  EXPECT_FALSE(fr::same_space(Quad{{{0, 0}, {INFINITY, 0}, {1, 1}, {0, 1}}}, a));
}

namespace {

// Returns the field itself, the field grown by 10% about its centroid, and the whole image, in
// that order; a corner 100 px from the centre moves to 110. RenderedFrame refers to these by
// index.
std::vector<Quad> frame_quads(const Quad& field, double width, double height) {
  Point c{0, 0};
  for (const Point& p : field) {
    c.x += p.x / 4.0;
    c.y += p.y / 4.0;
  }
  Quad grown;
  for (size_t i = 0; i < 4; ++i) grown[i] = {c.x + (field[i].x - c.x) * 1.1, c.y + (field[i].y - c.y) * 1.1};
  return {field, grown, rect(0, 0, width, height)};
}

}  // namespace

TEST(RegionScanner, RenderedFrame) {
  dravik_test::SymbolPlacement p{320.0, 240.0, 5.0, 3.0, 60};
  p.text = kCode;
  const auto frame = dravik_test::ean13_frame(640, 480, {p}, 17, 0.5, 3.0);
  const auto view = view_of(frame.image);
  rs::RegionScanner scanner;
  const auto quads = frame_quads(frame.truths[0], 640, 480);
  const auto r = scanner.scan(view, quads, RegionScanOptions{});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->frame.barcodes.size(), 1u);
  const fr::Barcode& b = r->frame.barcodes[0];
  EXPECT_EQ(b.digits, kA);
  const auto& ci = b.candidate_indices;
  // The tight quad and the grown one must both contribute to the single barcode. Whether the
  // whole-image quad (index 2) also read it is left open.
  EXPECT_NE(std::find(ci.begin(), ci.end(), 0u), ci.end());
  EXPECT_NE(std::find(ci.begin(), ci.end(), 1u), ci.end());
  const std::string text = rj::frame_json(*r);
  const auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["barcodes"].size(), 1u);
  EXPECT_EQ(doc["barcodes"][0]["text"], kCode);
  // Merging reduces barcodes, not candidates: each of the three quads keeps its entry.
  EXPECT_EQ(doc["candidates"].size(), 3u);

  // The same scanner again: byte-identical.
  const auto again = scanner.scan(view, quads, RegionScanOptions{});
  ASSERT_TRUE(again.ok());
  // Guards against state left in the scanner by the first call. The text includes each candidate's
  // ms, so a measured time there would break the equality too.
  EXPECT_EQ(rj::frame_json(*again), text);
}

TEST(RegionScanner, TwoSymbolsOfDifferentDigits) {
  dravik_test::SymbolPlacement a{170.0, 240.0, 0.0, 2.5, 50};
  a.text = kCode;
  dravik_test::SymbolPlacement b{470.0, 240.0, 5.0, 2.5, 50};
  b.text = kOtherCode;
  const auto frame = dravik_test::ean13_frame(640, 480, {a, b}, 23, 0.5, 3.0);
  rs::RegionScanner scanner;
  // The last quad covers both symbols, so its reads have to join the matching barcodes without
  // fusing the two or adding a third.
  std::vector<Quad> quads{frame.truths[0], frame.truths[1], rect(0, 0, 640, 480)};
  const auto r = scanner.scan(view_of(frame.image), quads, RegionScanOptions{});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->frame.barcodes.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& bc : r->frame.barcodes) texts.push_back(dravik_test::digits_text(bc.digits));
  // Sorted so that the check does not depend on the order in which barcodes are reported.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{kCode, kOtherCode}));
}
