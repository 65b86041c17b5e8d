#include "native-core/verified_coverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "native-core/experiment.h"
#include "native-core/experiment/initial_pass.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/render.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ms = barcode_research_core::multi_scan;
namespace vc = barcode_research_core::multi_scan::verified_coverage;
namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik_test::Image;
using dravik_test::view_of;

namespace {

constexpr uint32_t kW = 640, kH = 480;
const std::array<uint8_t, 13> kDigits{4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
const std::array<uint8_t, 13> kOther{5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

bool same(const std::vector<Quad>& a, const std::vector<Quad>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!ms::same_quad(a[i], b[i])) return false;
  }
  return true;
}

// A grey image with vertical bars (4 px modules of a fixed random pattern) over the
// rows [top, bottom) and the columns [left, right).
Image striped(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  Image img = dravik_test::make_image(kW, kH, 1, 0, 200);
  std::mt19937 rng(5);
  std::vector<uint8_t> modules(kW / 4 + 1);
  for (auto& m : modules) m = uint8_t(rng() & 1);
  for (uint32_t y = top; y < bottom; ++y) {
    for (uint32_t x = left; x < right; ++x) img.at(x, y) = modules[x / 4] ? 30 : 220;
  }
  return img;
}

ex::Candidate candidate_with(const Quad& polygon, uint64_t support, const std::array<uint8_t, 13>& digits) {
  ex::Candidate c;
  c.coverage = rect(0, 0, kW, kH);
  ex::CandidateDetection d;
  d.polygon = polygon;
  d.support = support;
  d.axis = 0;
  d.digits = digits;
  c.detections.push_back(d);
  return c;
}

// A read of the full-frame coverage between pixel columns x0 and x1 on row y.
ex::Observation frame_read(double x0, double x1, double y, const std::array<uint8_t, 13>& digits, uint8_t kind,
                           uint8_t invalid = 0) {
  ex::Observation o;
  o.axis = 0;
  o.position = (y + 0.5) / kH;
  o.start = (x0 + 0.5) / kW;
  o.end = (x1 + 0.5) / kW;
  o.digits = digits;
  o.kind = kind;
  o.invalid = invalid;
  return o;
}

vc::ClaimState state_with(uint64_t checks) {
  vc::ClaimState s;
  s.claim_check_budget = checks;
  return s;
}

template <class Options = vc::RetailClaims>
std::vector<Quad> claims_of(const std::vector<ex::Candidate>& cands, vc::ClaimState& state, ex::WorkCounters& w,
                            const Image& img) {
  return vc::verified_claims<Options>(std::span<const ex::Candidate>(cands), state, w, view_of(img));
}

}  // namespace

// Support, short edges, the correlation walk up to k, flat images and the cache.
TEST(VerifiedClaims, ExtensionAlongTheBars) {
  const Image bars = striped(100, 540, 140, 320);  // bars 60 px beyond rows 200..260
  {  // Support 1: no claim.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    EXPECT_TRUE(claims_of({candidate_with(rect(200, 200, 300, 260), 1, kDigits)}, s, w, bars).empty());
    EXPECT_EQ(w.extension_samples, 0u);
  }
  {  // A 70 px edge: its own polygon, nothing sampled.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const Quad q = rect(200, 200, 270, 260);
    EXPECT_TRUE(same(claims_of({candidate_with(q, 2, kDigits)}, s, w, bars), std::vector<Quad>{q}));
    EXPECT_EQ(w.extension_samples, 0u);
    EXPECT_TRUE(s.extension_cache.empty());
    EXPECT_EQ(w.reuse_claims, 1u);
  }
  {  // 100 px: k = 80 half-pixel steps, so exactly 40 px each side; then the cache.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const std::vector<ex::Candidate> cands{candidate_with(rect(200, 200, 300, 260), 2, kDigits)};
    const auto claims = claims_of(cands, s, w, bars);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_TRUE(ms::same_quad(claims[0], rect(200, 160, 300, 300)));
    EXPECT_EQ(w.extension_samples, 2u * 81u * 192u);
    EXPECT_EQ(w.extension_claims, 1u);
    EXPECT_EQ(s.extension_sample_budget, vc::kExtensionSampleBudget - w.extension_samples);
    ASSERT_EQ(s.extension_cache.size(), 1u);
    ex::WorkCounters again;
    EXPECT_TRUE(same(claims_of(cands, s, again, bars), claims));
    EXPECT_EQ(again.extension_cache_hits, 1u);
    EXPECT_EQ(again.extension_samples, 0u);
  }
  {  // 400 px: k = 256 allows 128 px; the bars end 60 px out.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const auto claims = claims_of({candidate_with(rect(110, 200, 510, 260), 2, kDigits)}, s, w, bars);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_NEAR(200 - claims[0][0].y, 60.0, 1.0);
    EXPECT_NEAR(claims[0][2].y - 260, 60.0, 1.0);
    EXPECT_EQ(claims[0][0].x, 110.0);
  }
  {  // A flat image: the own polygon after paying for the two reference edges.
    const Image flat = dravik_test::make_image(kW, kH, 1, 0, 128);
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const Quad q = rect(200, 200, 300, 260);
    EXPECT_TRUE(same(claims_of({candidate_with(q, 2, kDigits)}, s, w, flat), std::vector<Quad>{q}));
    EXPECT_EQ(w.extension_samples, 2u * 192u);
    EXPECT_EQ(w.extension_claims, 0u);
  }
  {  // A short sample budget stops the walk and counts each refused edge.
    vc::ClaimState s = state_with(100);
    s.extension_sample_budget = 192 * 3;
    ex::WorkCounters w;
    const auto claims = claims_of({candidate_with(rect(200, 200, 300, 260), 2, kDigits)}, s, w, bars);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_TRUE(ms::same_quad(claims[0], rect(200, 199, 300, 260)));
    EXPECT_EQ(w.extension_capped, 2u);
    EXPECT_EQ(s.extension_sample_budget, 0u);
  }
  {  // Edges touching the image border: no sampling beyond it.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const Quad q = rect(200, 0, 300, 479);
    EXPECT_TRUE(same(claims_of({candidate_with(q, 2, kDigits)}, s, w, bars), std::vector<Quad>{q}));
  }
}

// Vetting: other digits and blocking intervals reject, equal digits and invalid reads do
// not; the recovery variant vets against verified detections and every read.
TEST(VerifiedClaims, ConflictsAndBudget) {
  const Image bars = striped(100, 540, 140, 320);
  const Quad q = rect(200, 200, 300, 260);  // claim 200..300 x 160..300
  struct Case {
    const char* name;
    ex::Candidate other;
    size_t retail, recovery;  // claims kept
  };
  const auto reads = [](ex::Observation o) {
    ex::Candidate c;
    c.coverage = rect(0, 0, kW, kH);
    c.observations.push_back(o);
    return c;
  };
  std::vector<Case> cases;
  cases.push_back({"other digits, support 1, inside the extension", candidate_with(rect(210, 165, 290, 190), 1, kOther), 0, 1});
  // Far away, it gives a claim of its own.
  cases.push_back({"other digits, far away", candidate_with(rect(400, 400, 500, 450), 2, kOther), 2, 2});
  cases.push_back({"same digits, overlapping", candidate_with(rect(210, 210, 290, 250), 1, kDigits), 1, 1});
  cases.push_back({"blocking interval with the same digits", reads(frame_read(150, 350, 170, kDigits, 1)), 0, 0});
  cases.push_back({"read with other digits", reads(frame_read(150, 350, 290, kOther, 0)), 0, 0});
  cases.push_back({"read with the same digits", reads(frame_read(150, 350, 290, kDigits, 0)), 1, 1});
  cases.push_back({"invalid read with other digits", reads(frame_read(150, 350, 290, kOther, 0, 1)), 1, 1});
  cases.push_back({"read beside the claim", reads(frame_read(310, 400, 290, kOther, 0)), 1, 1});
  for (const Case& c : cases) {
    {
      vc::ClaimState s = state_with(100);
      ex::WorkCounters w;
      const auto claims = claims_of({candidate_with(q, 2, kDigits), c.other}, s, w, bars);
      EXPECT_EQ(claims.size(), c.retail) << c.name;
      EXPECT_EQ(w.reuse_claims_rejected, c.retail == 0 ? 1u : 0u) << c.name;
    }
    {
      // The recovery variant: the invalid flag does not exist there, so such a read counts.
      vc::ClaimState s = state_with(100);
      ex::WorkCounters w;
      const size_t expected = std::string(c.name) == "invalid read with other digits" ? 0 : c.recovery;
      EXPECT_EQ(claims_of<vc::RecoveryClaims>({candidate_with(q, 2, kDigits), c.other}, s, w, bars).size(), expected)
          << c.name;
    }
  }
  {  // Two candidates with one polygon: one claim, counted twice as verified.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    EXPECT_EQ(claims_of({candidate_with(q, 2, kDigits), candidate_with(q, 3, kDigits)}, s, w, bars).size(), 1u);
    EXPECT_EQ(w.extension_cache_hits, 1u);
  }
  {  // Check budget 0: nothing once a test is needed.
    vc::ClaimState s = state_with(0);
    ex::WorkCounters w;
    EXPECT_TRUE(claims_of({candidate_with(q, 2, kDigits), cases[1].other}, s, w, bars).empty());
    EXPECT_EQ(w.reuse_checks_capped, 1u);
    EXPECT_EQ(w.reuse_claims, 0u);
  }
  {  // Error flag and truncated assembly keep a candidate's detections out; an unusable
     // read geometry gives no claims at all.
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    ex::Candidate bad = candidate_with(q, 2, kDigits);
    bad.error = 1;
    ex::Candidate truncated = candidate_with(q, 2, kDigits);
    truncated.work.association_truncated = 1;
    EXPECT_TRUE(claims_of({bad, truncated}, s, w, bars).empty());
    ex::Candidate no_map = cases[5].other;
    no_map.coverage = rect(0, 0, 0, 0);
    EXPECT_TRUE(claims_of({candidate_with(q, 2, kDigits), no_map}, s, w, bars).empty());
  }
}

namespace {

// A plan cut by claims over a region 1000 x 300 px from the origin.
struct ReuseCase {
  const char* name;
  std::vector<std::pair<double, double>> claims;  // unit X ranges, across every line
  std::vector<std::pair<double, double>> pieces;
  uint64_t changed, removed, split, short_pieces;
};

Quad claim_over(double lo, double hi) {
  const auto px = [](double X, double Y) { return Point{X * 1000 - 0.5, Y * 300 - 0.5}; };
  return Quad{px(lo, -1), px(hi, -1), px(hi, 2), px(lo, 2)};
}

}  // namespace

TEST(ReusePlan, SegmentsCutByClaims) {
  const auto t = *barcode_research_core::scan::transform(rect(0, 0, 1000, 300));
  const ms::Segment full{0, 0.5, -0.15, 1.15, 1300, 0, 0};
  const std::vector<ReuseCase> cases{
      {"one claim", {{0.4, 0.6}}, {{-0.15, 0.4}, {0.6, 1.15}}, 1, 0, 1, 0},
      {"whole line", {{-0.5, 1.5}}, {}, 1, 1, 0, 0},
      {"overlapping claims", {{0.4, 0.7}, {0.2, 0.5}}, {{-0.15, 0.2}, {0.7, 1.15}}, 1, 0, 1, 0},
      {"short gap", {{-0.1, 1.5}}, {}, 1, 1, 0, 1},
      {"claim off the line", {{1.3, 1.6}}, {{-0.15, 1.15}}, 0, 0, 0, 0},
  };
  for (const ReuseCase& c : cases) {
    std::vector<Quad> claims;
    for (const auto& [lo, hi] : c.claims) claims.push_back(claim_over(lo, hi));
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    w.retry_paths_pending = 5;
    const auto out = vc::reuse_plan(t, {full}, claims, s, w);
    ASSERT_EQ(out.size(), c.pieces.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].start, c.pieces[i].first, 1e-9) << c.name;
      EXPECT_NEAR(out[i].end, c.pieces[i].second, 1e-9) << c.name;
      EXPECT_EQ(out[i].unresolved, c.changed ? 1 : 0) << c.name;
    }
    EXPECT_EQ(w.reuse_paths_changed, c.changed) << c.name;
    EXPECT_EQ(w.reuse_paths_removed, c.removed) << c.name;
    EXPECT_EQ(w.reuse_paths_split, c.split) << c.name;
    EXPECT_EQ(w.reuse_short_pieces, c.short_pieces) << c.name;
    EXPECT_EQ(w.retry_paths_pending, 4 + out.size()) << c.name;
    EXPECT_EQ(w.reuse_checks, claims.size()) << c.name;
  }
  {  // Every Segment looks at every claim; no claims: nothing counted.
    std::vector<Quad> claims;
    for (int i = 0; i < 5; ++i) claims.push_back(claim_over(0.1 * i, 0.1 * i + 0.05));
    vc::ClaimState s = state_with(100);
    ex::WorkCounters w;
    const std::vector<ms::Segment> plan{full, {1, 0.5, -0.15, 1.15, 390, 0, 0}, {0, 0.25, -0.15, 1.15, 1300, 0, 0}};
    vc::reuse_plan(t, plan, claims, s, w);
    EXPECT_EQ(w.reuse_checks, 15u);
    EXPECT_EQ(s.claim_check_budget, 85u);
    ex::WorkCounters none;
    EXPECT_EQ(vc::reuse_plan(t, plan, {}, s, none).size(), 3u);
    EXPECT_EQ(none.reuse_checks, 0u);

    vc::ClaimState empty = state_with(0);
    ex::WorkCounters capped;
    capped.retry_paths_pending = 3;
    const auto kept = vc::reuse_plan(t, plan, claims, empty, capped);
    ASSERT_EQ(kept.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(ms::same_segment(kept[i], plan[i]));
    EXPECT_EQ(capped.reuse_checks_capped, 3u);
    EXPECT_EQ(capped.retry_paths_pending, 3u);
  }
}

// A rendered symbol whose bars run 40 px beyond the region: the claim reaches the bar
// ends, and a full-frame line across the symbol is cut on the claim's edges.
TEST(VerifiedClaims, RenderedSymbolClaimCutsFullFrameLine) {
  const auto modules = dravik_test::ean13_modules("4006381333931");
  const double module_px = 3.0;
  const int rows = 60;  // 180 px of bars
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, rows);
  const auto hm = dravik_test::Homography::placed(95, rows, module_px, 0.0, kW / 2.0, kH / 2.0);
  dravik_test::Canvas canvas(kW, kH, 225.0f);
  dravik_test::RenderStyle style;
  style.quiet_zone = 15;
  dravik_test::render(canvas, matrix, hm, style);
  dravik_test::gaussian_blur(canvas, 0.5);
  dravik_test::add_noise(canvas, 2.0, 3);
  const Image img = dravik_test::to_image(canvas, 1);
  const auto c = dravik_test::rendered_corners(matrix, hm);
  const double bar_top = c[0][1], bar_bottom = c[2][1];
  const Quad region{Point{c[0][0], bar_top + 40}, Point{c[1][0], bar_top + 40}, Point{c[2][0], bar_bottom - 40},
                    Point{c[3][0], bar_bottom - 40}};

  ex::Experiment e;
  ex::AssociationBudget budget{100000, 1000000};
  const std::vector<ex::Candidate> cands{ex::initial_pass(e, view_of(img), region, 0, ex::kMultiFixed5, budget)};
  ASSERT_EQ(cands[0].detections.size(), 1u);
  ASSERT_GE(cands[0].detections[0].support, 2u);
  vc::ClaimState s = state_with(1000);
  ex::WorkCounters w;
  const auto claims = claims_of(cands, s, w, img);
  ASSERT_EQ(claims.size(), 1u);
  const Quad& claim = claims[0];
  // Pixel i is centred at i: the bar ends lie at bar_top - 0.5 and bar_bottom - 0.5.
  for (size_t i : {0, 1}) EXPECT_NEAR(claim[i].y, bar_top - 0.5, 2.0) << i;
  for (size_t i : {2, 3}) EXPECT_NEAR(claim[i].y, bar_bottom - 0.5, 2.0) << i;

  const auto frame = *barcode_research_core::scan::transform(rect(0, 0, kW, kH));
  const double x = kW / 2.0;
  const ms::Segment across{1, (x + 0.5) / kW, -0.15, 1.15, 4096, 0, 0};
  ex::WorkCounters fw;
  const auto out = vc::reuse_plan(frame, {across}, claims, s, fw);
  ASSERT_EQ(out.size(), 2u);
  // Where the claim's top and bottom edges cross the line, in unit coordinates.
  const auto edge_at = [&](const Point& a, const Point& b) {
    const double y = a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
    return (y + 0.5) / kH;
  };
  EXPECT_NEAR(out[0].start, -0.15, 1e-12);
  EXPECT_NEAR(out[0].end, edge_at(claim[0], claim[1]), 1e-6);
  EXPECT_NEAR(out[1].start, edge_at(claim[3], claim[2]), 1e-6);
  EXPECT_NEAR(out[1].end, 1.15, 1e-12);
  EXPECT_EQ(fw.reuse_paths_split, 1u);
}
