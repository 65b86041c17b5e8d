// Conflict resolution against the image and identity joins inside frame reconciliation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "native-core/frame.h"
#include "native-core/region_scan.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace fr = barcode_research_core::frame;
namespace id = barcode_research_core::identity;
namespace rs = barcode_research_core::region_scan;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using barcode_research_core::RegionScanOptions;
using dravik_test::view_of;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits(kOtherCode);
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// One symbol at 3 px per module, 60 modules tall, centred at (320, 240), no clutter.
dravik_test::StripesFrame render(const char* text, double bar_modules = 60) {
  dravik_test::SymbolPlacement p{320.0, 240.0, 0.0, 3.0, static_cast<int>(bar_modules)};
  p.text = text;
  return dravik_test::ean13_frame(640, 480, {p}, 5, 1.5, 0.0, false);
}

// A strip across the symbol (corners 0, 1 at y0, corners 3, 2 at y1).
Quad strip(const Quad& truth, double y0, double y1) { return rect(truth[0].x, y0, truth[1].x, y1); }

ex::Candidate candidate(uint64_t index, const Quad& polygon, const std::array<uint8_t, 13>& digits, uint64_t support) {
  ex::Candidate c;
  c.candidate_index = index;
  c.coverage = rect(0, 0, 640, 480);
  c.detections.push_back(ex::CandidateDetection{polygon, support, 0, digits});
  return c;
}

// The pass alone over candidates in list order.
struct Pass {
  std::vector<fr::DetectionRef> list;
  id::BudgetPair budget{kMax, kMax};
  fr::Reconciliation counters;
  void run(const std::vector<ex::Candidate>& candidates, const dravik_test::Image& image) {
    list.clear();
    for (uint64_t i = 0; i < candidates.size(); ++i) list.push_back(fr::DetectionRef{i, 0});
    fr::resolve_conflicts(candidates, list, view_of(image), budget, counters);
  }
  std::vector<uint64_t> kept() const {
    std::vector<uint64_t> out;
    for (const auto& r : list) out.push_back(r.candidate);
    return out;
  }
};

std::array<uint8_t, 13> digits_of(uint64_t seed) {
  std::array<uint8_t, 13> d = kA;
  d[0] = static_cast<uint8_t>(seed % 10);
  d[1] = static_cast<uint8_t>(seed / 10);
  return d;
}

}  // namespace

TEST(PatternResidual, FitsTheRightDigits) {
  std::array<double, fr::kPatternSamples> values{};
  EXPECT_TRUE(std::isinf(fr::pattern_residual(values, kA)));  // flat
  const auto modules = dravik_test::ean13_modules(kCode);
  const auto profile = dravik_test::profile_of(modules, 384.0 / 95.0, 0.0, 384, 0.5);
  for (size_t k = 0; k < values.size(); ++k) values[k] = 200.0 * profile[k];
  auto bad = kA;
  bad[4] = 10;
  EXPECT_TRUE(std::isinf(fr::pattern_residual(values, bad)));
  const double right = fr::pattern_residual(values, kA);
  const double wrong = fr::pattern_residual(values, kB);
  EXPECT_LE(right, 0.45);
  EXPECT_GE(wrong - right, 0.04);
  EXPECT_GE(right, 0.0);
  EXPECT_LE(wrong, 1.0);
  // Read backwards it fits as well.
  std::reverse(values.begin(), values.end());
  EXPECT_NEAR(fr::pattern_residual(values, kA), right, 0.05);
  // Squared deviations below 6144: +infinity.
  for (size_t k = 0; k < values.size(); ++k) values[k] = 3.9 * profile[k];
  EXPECT_TRUE(std::isinf(fr::pattern_residual(values, kA)));
}

TEST(ConflictPass, SamePlaceConflictsOnARender) {
  const auto a = render(kCode);
  const Quad& truth = a.truths[0];
  {
    // Support 3 against support 2: the weaker loses the pattern test, which the first
    // visit of the pair already runs with the stronger as the one that may win; the
    // stronger cannot be challenged by support 2.
    Pass p;
    p.run({candidate(0, truth, kA, 3), candidate(1, truth, kB, 2)}, a.image);
    EXPECT_EQ(p.kept(), (std::vector<uint64_t>{0}));
    EXPECT_EQ(p.counters.comparisons, 1u + 2520u);
    EXPECT_EQ(p.counters.source_pixels, 2304u);
  }
  {
    // Over a render of B the pattern test runs, fails, and still costs its charge.
    const auto b = render(kOtherCode);
    Pass p;
    p.run({candidate(0, truth, kA, 3), candidate(1, truth, kB, 2)}, b.image);
    EXPECT_EQ(p.kept(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(p.counters.comparisons, 2u + 2520u);
    EXPECT_EQ(p.counters.source_pixels, 2304u);
    EXPECT_EQ(p.budget.samples_left, kMax - 2304u);
  }
  const double cy = (truth[0].y + truth[3].y) / 2.0;
  const Quad thin = strip(truth, cy - 1.0, cy + 1.0);
  {
    // A thin stray read inside a support-10 read is re-read by the majority.
    Pass p;
    p.run({candidate(0, thin, kB, 3), candidate(1, truth, kA, 10)}, a.image);
    EXPECT_EQ(p.kept(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(p.counters.comparisons, 1u + 3u);
    EXPECT_EQ(p.counters.source_pixels, 1536u);
  }
  {
    // Supports 2 and 5: no re-read, only the pattern test decides.
    Pass p;
    p.run({candidate(0, thin, kB, 2), candidate(1, truth, kA, 5)}, a.image);
    EXPECT_EQ(p.kept(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(p.counters.comparisons, 1u + 2520u);
    EXPECT_EQ(p.counters.source_pixels, 2304u);
  }
  {
    // 2519 checks left at the pattern test: skipped, nothing charged.
    Pass p;
    p.budget.checks_left = 2520;
    p.run({candidate(0, thin, kB, 2), candidate(1, truth, kA, 5)}, a.image);
    EXPECT_EQ(p.kept(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(p.counters.comparisons, 2u);
    EXPECT_EQ(p.counters.source_pixels, 0u);
    EXPECT_EQ(p.budget.checks_left, 2518u);
  }
  {
    // A detection polygon reaching outside the image is read edge-clamped, never fails.
    Pass p;
    const Quad outside = rect(-400, -300, 1000, 800);
    p.run({candidate(0, outside, kB, 2), candidate(1, outside, kA, 5)}, a.image);
    EXPECT_EQ(p.list.size(), 2u);
    Quad broken = truth;
    broken[2].x = NAN;
    p.run({candidate(0, broken, kB, 2), candidate(1, truth, kA, 5)}, a.image);
    EXPECT_EQ(p.list.size(), 2u);
  }
}

TEST(ConflictPass, SamePlaceTextsWeighedOnTheirOwnLines) {
  // A render of A with a detection of A over the whole symbol and one of B whose polygon
  // stops two modules short of the symbol's end, as a module grid laid short of the end
  // guard reads it. The lines across the short polygon cut the symbol, so neither text
  // fits them well; each text is weighed where its own lines read it. B is dropped in
  // either order of the list, and also when the drawn text is the one on the short
  // polygon: the weighing follows the digits, not the polygons.
  const auto a = render(kCode);
  const Quad& truth = a.truths[0];
  Quad short_end = truth;
  short_end[1].x -= 6.0;
  short_end[2].x -= 6.0;
  struct Row {
    Quad first_polygon;
    std::array<uint8_t, 13> first_digits;
    uint64_t first_support;
    Quad second_polygon;
    std::array<uint8_t, 13> second_digits;
    uint64_t second_support;
    std::vector<uint64_t> kept;
  };
  const Row rows[] = {
      {short_end, kB, 5, truth, kA, 7, {1}},
      {truth, kA, 7, short_end, kB, 5, {0}},
      {short_end, kA, 5, truth, kB, 7, {0}},
  };
  for (const Row& r : rows) {
    Pass p;
    p.run({candidate(0, r.first_polygon, r.first_digits, r.first_support),
           candidate(1, r.second_polygon, r.second_digits, r.second_support)},
          a.image);
    EXPECT_EQ(p.kept(), r.kept);
    EXPECT_EQ(p.counters.source_pixels, 2304u);
  }
}

TEST(ConflictPass, AttemptLimits) {
  // Twelve detections of distinct digits at one place over a blank image: every pair is
  // an attempt, only the first four run (failing) pattern tests, and 32 attempts end it.
  const auto blank = dravik_test::make_image(640, 480, 1, 0, 200);
  std::vector<ex::Candidate> cands;
  for (uint64_t k = 0; k < 12; ++k) cands.push_back(candidate(k, rect(100, 100, 400, 200), digits_of(k), 5));
  Pass p;
  p.run(cands, blank);
  EXPECT_EQ(p.list.size(), 12u);
  EXPECT_EQ(p.counters.comparisons, 32u + 4u * 2520u);
  EXPECT_EQ(p.counters.source_pixels, 4u * 2304u);
  // Out of checks: the pass stops at once.
  Pass q;
  q.budget.checks_left = 5;
  q.run(cands, blank);
  EXPECT_EQ(q.counters.comparisons, 5u);
  EXPECT_EQ(q.budget.checks_left, 0u);
}

TEST(ConflictPass, OneTestSettlesAPairEitherWay) {
  // Strips across a render of A: three thin strips read as B lose their tests against a
  // strip of A, and the fourth and last test the pass runs, a strip of A challenged by a
  // strip of B, rejects the challenger: were only the defender at stake, B's strip would
  // stay beside A's, two texts on one symbol.
  const auto a = render(kCode);
  const Quad& truth = a.truths[0];
  const double y0 = truth[0].y, h = truth[3].y - truth[0].y;
  auto band = [&](double from, double to) { return strip(truth, y0 + from * h, y0 + to * h); };
  Pass p;
  p.run({candidate(0, band(0.05, 0.08), kB, 3), candidate(1, band(0.9, 0.93), kB, 3),
         candidate(2, band(0.6, 0.63), kB, 3), candidate(3, band(0.3, 0.45), kA, 5),
         candidate(4, band(0.12, 0.25), kB, 5)},
        a.image);
  EXPECT_EQ(p.kept(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(p.counters.source_pixels, 4u * 2304u);
}

TEST(ConflictPass, InsideReconciliation) {
  const auto a = render(kCode);
  const Quad& truth = a.truths[0];
  {
    // All digits equal: the pass spends nothing (one grouping comparison only).
    const auto f = fr::reconcile_image({candidate(0, truth, kA, 3), candidate(1, rect(0, 0, 100, 20), kA, 2)},
                                       view_of(a.image), RegionScanOptions{});
    EXPECT_EQ(f.reconciliation.comparisons, 1u);
    EXPECT_EQ(f.barcodes.size(), 2u);
  }
  {
    const auto f = fr::reconcile_image({candidate(0, truth, kA, 3), candidate(1, truth, kB, 2)}, view_of(a.image),
                                       RegionScanOptions{});
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].digits, kA);
    EXPECT_EQ(f.reconciliation.conflicting, 0u);
  }
  {
    const auto b = render(kOtherCode);
    const auto f = fr::reconcile_image({candidate(0, truth, kA, 3), candidate(1, truth, kB, 2)}, view_of(b.image),
                                       RegionScanOptions{});
    EXPECT_TRUE(f.barcodes.empty());
    EXPECT_EQ(f.reconciliation.conflicting, 1u);
    EXPECT_TRUE(f.unfinished);
  }
}

namespace {

// Bars 240 px tall at 3 px per module, scanned through two quads over the top 55 % and
// the bottom 55 % of the bars.
rs::ScanResult gap_scan(uint32_t band, bool identity_checks) {
  dravik_test::SymbolPlacement p{320.0, 240.0, 0.0, 3.0, 80};
  p.text = kCode;
  auto frame = dravik_test::ean13_frame(640, 480, {p}, 9, 1.5, 0.0, false);
  const Quad t = frame.truths[0];
  if (band > 0) {
    const uint32_t y0 = static_cast<uint32_t>((t[0].y + t[3].y) / 2.0) - band / 2;
    for (uint32_t y = y0; y < y0 + band; ++y)
      for (uint32_t x = 0; x < frame.image.width; ++x) frame.image.at(x, y) = 225;
  }
  const double h = t[3].y - t[0].y;
  const double margin = 15.0;
  std::vector<Quad> quads{rect(t[0].x - margin, t[0].y, t[1].x + margin, t[0].y + 0.55 * h),
                          rect(t[0].x - margin, t[0].y + 0.45 * h, t[1].x + margin, t[3].y)};
  RegionScanOptions options;
  options.identity_checks = identity_checks;
  rs::RegionScanner scanner;
  auto r = scanner.scan(view_of(frame.image), quads, options);
  if (!r) throw std::runtime_error("scan failed");
  return std::move(r.value());
}

}  // namespace

TEST(IdentityJoin, GapBetweenTwoQuads) {
  {
    const auto r = gap_scan(0, true);
    ASSERT_EQ(r.frame.barcodes.size(), 1u);
    EXPECT_EQ(r.frame.barcodes[0].candidate_indices, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(r.frame.reconciliation.source_matches, 1u);
    EXPECT_TRUE(r.frame.unfinished);
  }
  EXPECT_EQ(gap_scan(16, true).frame.barcodes.size(), 2u);
  EXPECT_EQ(gap_scan(0, false).frame.barcodes.size(), 2u);
}
