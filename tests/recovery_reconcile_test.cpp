// The recovery engine's reconciliation and identity checks: grouping decisions, budgets,
// exclusion, the cut and the unfinished rule over the recovery records; the gap and
// midline tests on a rendered symbol (also over the research records with marked reads
// passed over); the walk between two lines with its thresholds, shifts and up-front
// budget; the fresh row samplers.
#include "recovery-core/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "native-core/frame_reconcile.h"
#include "native-core/identity.h"
#include "recovery-core/identity.h"
#include "support/image.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;
namespace rc = dravik_recovery_core;
namespace rf = dravik_recovery_core::frame;
namespace rid = dravik_recovery_core::identity;
namespace bid = barcode_research_core::identity;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik_test::view_of;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kCode = "4006381333931";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits("5901234123457");

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

bc::experiment::CandidateDetection detection(const Quad& q, const std::array<uint8_t, 13>& digits = kA,
                                             uint64_t support = 3) {
  return bc::experiment::CandidateDetection{q, support, 0, digits};
}

template <class Candidate = rc::experiment::Candidate>
Candidate candidate(uint64_t index, std::vector<bc::experiment::CandidateDetection> detections,
                    Quad coverage = rect(0, 0, 640, 480)) {
  Candidate c;
  c.candidate_index = index;
  c.coverage = coverage;
  c.detections = std::move(detections);
  return c;
}

rc::RecoveryScanOptions options(bool identity = true) {
  rc::RecoveryScanOptions o;
  o.identity_checks = identity;
  return o;
}

const dravik_test::Image& blank() {
  static const dravik_test::Image image = dravik_test::make_image(640, 480, 1, 0, 200);
  return image;
}

rf::Frame reconcile(std::vector<rc::experiment::Candidate> candidates, const rc::RecoveryScanOptions& o = options(),
                    const dravik_test::Image& image = blank()) {
  return rf::reconcile_image(std::move(candidates), view_of(image), o);
}

// The five source counters of a frame (pairs, matches, pixels, capped, deferred).
std::array<uint64_t, 5> source_counters(const rf::Reconciliation& r) {
  return {r.source_pairs, r.source_matches, r.source_pixels, r.source_capped, r.optional_identity_deferred};
}

// The candidate indices of each barcode, in frame order.
std::vector<std::vector<uint64_t>> barcode_candidates(const rf::Frame& f) {
  std::vector<std::vector<uint64_t>> out;
  for (const auto& b : f.barcodes) out.push_back(b.candidate_indices);
  return out;
}

}  // namespace

TEST(RecoveryReconcile, GroupingDecisions) {
  {
    const rf::Frame f = reconcile({});
    EXPECT_TRUE(f.barcodes.empty());
    EXPECT_EQ(f.reconciliation.comparisons, 0u);
    EXPECT_EQ(f.reconciliation.pending_observations, 0u);
    EXPECT_FALSE(f.reconciliation.truncated);
    EXPECT_FALSE(f.unfinished);
  }
  {
    // Squares (0,0)-(100,100) and (0,0)-(100,200): intersection over union exactly 0.5.
    const rf::Frame f =
        reconcile({candidate(0, {detection(rect(0, 0, 100, 100), kA)}), candidate(1, {detection(rect(0, 0, 100, 200), kB)})});
    EXPECT_TRUE(f.barcodes.empty());
    EXPECT_EQ(f.reconciliation.conflicting, 1u);
    EXPECT_EQ(f.reconciliation.comparisons, 1u);
    EXPECT_TRUE(f.unfinished);
  }
  {
    // The widest detection covers members of two groups: dropped, the groups stay.
    const rf::Frame f = reconcile({candidate(0, {detection(rect(0, 0, 100, 10)), detection(rect(200, 0, 300, 10))}),
                                   candidate(1, {detection(rect(0, 0, 300, 10))})});
    EXPECT_EQ(f.reconciliation.ambiguous, 1u);
    EXPECT_EQ(f.barcodes.size(), 2u);
    EXPECT_TRUE(f.unfinished);
  }
  {
    // A group of two (0-100 and 10-110 overlap by 0.82); the third covers 88 of the first's
    // 100 columns but only 78 of the second's: matched by one member only.
    const rf::Frame f = reconcile({candidate(0, {detection(rect(0, 0, 100, 10))}),
                                   candidate(1, {detection(rect(10, 0, 110, 10))}),
                                   candidate(2, {detection(rect(-200, 0, 88, 10))})});
    EXPECT_EQ(f.reconciliation.merged, 1u);
    EXPECT_EQ(f.reconciliation.ambiguous, 1u);
    EXPECT_EQ(barcode_candidates(f), (std::vector<std::vector<uint64_t>>{{0, 1}}));
  }
  {
    // Supports 4, 7, 7 in area order: the later of the two 7s represents the group.
    const rf::Frame f = reconcile({candidate(5, {detection(rect(0, 0, 100, 10), kA, 4), detection(rect(0, 0, 101, 10), kA, 7),
                                                 detection(rect(0, 0, 102, 10), kA, 7)})});
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].polygon[1].x, 102.0);
    EXPECT_EQ(f.barcodes[0].support, 7u);
    EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<uint64_t>{5}));
    EXPECT_EQ(f.reconciliation.merged, 2u);
  }
  {
    // Detection order: area, then candidate position, then detection index; NaN areas last.
    const rf::Frame f = reconcile({candidate(0, {detection(Quad{{{0, 0}, {kNaN, 0}, {50, 10}, {0, 10}}})}),
                                   candidate(1, {detection(rect(100, 100, 200, 200))}),
                                   candidate(2, {detection(rect(300, 300, 310, 310)), detection(rect(400, 0, 410, 10))}),
                                   candidate(3, {detection(rect(500, 0, 510, 10))})},
                                  options(false));
    EXPECT_EQ(barcode_candidates(f), (std::vector<std::vector<uint64_t>>{{2}, {2}, {3}, {1}, {0}}));
    EXPECT_EQ(f.barcodes[0].polygon[0].x, 300.0);
    EXPECT_FALSE(f.unfinished);
  }
}

TEST(RecoveryReconcile, BudgetsExclusionAndCut) {
  {
    // One detection needs no check, even with none left.
    rc::RecoveryScanOptions o = options();
    o.association_check_budget = 0;
    const rf::Frame f = reconcile({candidate(7, {detection(rect(0, 0, 100, 10))})}, o);
    ASSERT_EQ(f.barcodes.size(), 1u);
    EXPECT_EQ(f.barcodes[0].candidate_indices, (std::vector<uint64_t>{7}));
    EXPECT_EQ(f.reconciliation.comparisons, 0u);
    EXPECT_FALSE(f.reconciliation.truncated);
  }
  {
    // The candidates spent every check (the sums saturate): the second detection finds
    // none, every group is dropped and both detections join the three held back.
    rc::RecoveryScanOptions o = options();
    o.association_check_budget = 100;
    auto a = candidate(0, {detection(rect(0, 0, 100, 10))});
    auto b = candidate(1, {detection(rect(300, 0, 400, 10))});
    auto held = candidate(2, {}, rect(600, 400, 640, 480));
    held.work.retained_initial_detections = 3;
    for (const uint64_t spent : {uint64_t{50}, kMax}) {
      a.work.association_checks = spent;
      b.work.association_checks = spent;
      const rf::Frame f = reconcile({a, b, held}, o);
      EXPECT_TRUE(f.barcodes.empty()) << spent;
      EXPECT_TRUE(f.reconciliation.truncated) << spent;
      EXPECT_EQ(f.reconciliation.pending_observations, 3u + 2u) << spent;
      EXPECT_EQ(f.reconciliation.comparisons, 0u) << spent;
      EXPECT_TRUE(f.unfinished) << spent;
    }
  }
  {
    // A cut assembly: its two detections are held back, the group its coverage box
    // touches is withheld, the far one is reported.
    auto cut = candidate(0, {detection(rect(0, 0, 50, 10)), detection(rect(0, 20, 50, 30))}, rect(0, 0, 200, 100));
    cut.work.association_truncated = 1;
    cut.work.retained_initial_detections = 1;
    const rf::Frame f =
        reconcile({cut, candidate(1, {detection(rect(150, 50, 250, 60))}), candidate(2, {detection(rect(400, 300, 500, 310))})});
    EXPECT_EQ(barcode_candidates(f), (std::vector<std::vector<uint64_t>>{{2}}));
    EXPECT_EQ(f.reconciliation.pending_quarantined, 1u);
    EXPECT_EQ(f.reconciliation.pending_observations, 2u + 1u);
    EXPECT_EQ(f.reconciliation.pending_coverage_checks, 2u);
    EXPECT_TRUE(f.unfinished);
  }
  {
    // A polygon with a corner that is not finite touches every pending box.
    auto held = candidate(0, {}, rect(600, 400, 640, 480));
    held.work.retained_initial_detections = 1;
    const rf::Frame f = reconcile({held, candidate(1, {detection(Quad{{{0, 0}, {kNaN, 0}, {50, 10}, {0, 10}}})})});
    EXPECT_TRUE(f.barcodes.empty());
    EXPECT_EQ(f.reconciliation.pending_quarantined, 1u);
  }
  {
    // max_barcodes 1 over supports 3, 5, 5: the first support-5 barcode remains.
    rc::RecoveryScanOptions o = options();
    o.max_barcodes = 1;
    const rf::Frame f = reconcile({candidate(0, {detection(rect(0, 0, 100, 10), kA, 3)}),
                                   candidate(1, {detection(rect(200, 0, 300, 10), kB, 5)}),
                                   candidate(2, {detection(rect(400, 0, 500, 10), kA, 5)})},
                                  o);
    EXPECT_EQ(barcode_candidates(f), (std::vector<std::vector<uint64_t>>{{1}}));
    EXPECT_TRUE(f.reconciliation.truncated);
    EXPECT_TRUE(f.unfinished);
  }
}

TEST(RecoveryReconcile, CandidateStateMakesTheFrameUnfinished) {
  using Field = uint64_t rc::experiment::WorkCounters::*;
  const std::vector<std::pair<std::string, Field>> triggers{
      {"invalid_veto_intervals", &rc::experiment::WorkCounters::invalid_veto_intervals},
      {"association_truncated", &rc::experiment::WorkCounters::association_truncated},
      {"retry_paths_pending", &rc::experiment::WorkCounters::retry_paths_pending},
      {"sampling_plan_capped", &rc::experiment::WorkCounters::sampling_plan_capped},
      {"capped_paths", &rc::experiment::WorkCounters::capped_paths},
      {"truncated_paths", &rc::experiment::WorkCounters::truncated_paths},
      {"structural_retry_skipped (not watched)", &rc::experiment::WorkCounters::structural_retry_skipped},
  };
  for (const auto& [name, field] : triggers) {
    auto c = candidate(0, {});
    c.work.*field = 1;
    EXPECT_EQ(reconcile({c}).unfinished, field != &rc::experiment::WorkCounters::structural_retry_skipped) << name;
  }
  auto failed = candidate(0, {});
  failed.error = true;
  EXPECT_TRUE(reconcile({failed}).unfinished);
}

namespace {

// One rendered symbol (bars vertical, 3 px per module, 180 px tall) and the parts of its
// bar field between fractions v0 and v1 of its height.
struct Symbol {
  dravik_test::StripesFrame frame;
  Symbol() {
    dravik_test::SymbolPlacement p{320.0, 240.0, 0.0, 3.0, 60};
    p.text = kCode;
    frame = dravik_test::ean13_frame(640, 480, {p}, 11, 0.5, 2.0, false);
  }
  const Quad& field() const { return frame.truths[0]; }
  Quad band(double v0, double v1) const {
    const Quad& q = field();
    const auto at = [](Point a, Point b, double t) { return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; };
    return Quad{{at(q[0], q[3], v0), at(q[1], q[2], v0), at(q[1], q[2], v1), at(q[0], q[3], v1)}};
  }
  // A polygon turned by `degrees` about the field's centre.
  Quad turned(const Quad& q, double degrees) const {
    const double r = degrees * M_PI / 180.0;
    Point c{0, 0};
    for (const Point& p : field()) c = {c.x + p.x / 4.0, c.y + p.y / 4.0};
    Quad out;
    for (size_t i = 0; i < 4; ++i) {
      const double dx = q[i].x - c.x, dy = q[i].y - c.y;
      out[i] = {c.x + dx * std::cos(r) - dy * std::sin(r), c.y + dx * std::sin(r) + dy * std::cos(r)};
    }
    return out;
  }
};

const Symbol& symbol() {
  static const Symbol s;
  return s;
}

// The research records with the fresh identity test and marked reads passed over (the
// high build's profile).
using RetailTextReconcile = bc::frame::LevelReconcile<rf::TextIdentity, true>;

// An observation at (along, position) of the region's unit square.
template <class Observation>
Observation observation(uint64_t axis, double position, double along, uint8_t kind,
                        const std::array<uint8_t, 13>& digits = {}) {
  Observation o{};
  o.axis = axis;
  o.position = position;
  o.start = along - 0.05;
  o.end = along + 0.05;
  o.digits = digits;
  o.kind = kind;
  return o;
}

}  // namespace

TEST(RecoveryReconcile, GapTestBetweenFragmentsOfOneCandidate) {
  // The upper and lower thirds of one symbol read by one candidate: the gap between them
  // (its middle at the field's centre) is examined for other reads.
  const Symbol& s = symbol();
  const Quad upper = s.band(0.0, 0.35);
  const Quad lower = s.band(0.65, 1.0);
  struct Case {
    const char* name;
    bool observed;  // the candidate holds the observation below
    uint64_t axis;
    double position;
    uint8_t kind;
    std::array<uint8_t, 13> digits;
    bool marked;           // research records only: the marker flag set
    uint64_t comparisons;  // the member check and the observations examined
    bool joined;
  };
  const Case cases[] = {
      {"nothing in the gap", false, 0, 0.5, 1, {}, false, 1, false},
      {"blocking interval on the detections' axis", true, 0, 0.5, 1, {}, false, 2, true},
      {"blocking interval on the other axis", true, 1, 0.5, 1, {}, false, 1, false},
      {"blocking interval beside the gap", true, 0, 0.1, 1, {}, false, 2, false},
      {"read of other digits", true, 0, 0.5, 0, kB, false, 2, false},
      {"read of the same digits", true, 0, 0.5, 0, kA, false, 1, false},
      {"marked blocking interval", true, 0, 0.5, 1, {}, true, 1, false},
  };
  for (const Case& c : cases) {
    const auto check = [&](auto frame, const char* records) {
      const auto& r = frame.reconciliation;
      EXPECT_EQ(r.comparisons, c.comparisons) << c.name << " (" << records << ")";
      EXPECT_EQ(r.source_pairs, c.joined ? 1u : 0u) << c.name << " (" << records << ")";
      EXPECT_EQ(r.source_matches, c.joined ? 1u : 0u) << c.name << " (" << records << ")";
      EXPECT_EQ(frame.barcodes.size(), c.joined ? 1u : 2u) << c.name << " (" << records << ")";
      EXPECT_EQ(frame.unfinished, c.joined) << c.name << " (" << records << ")";
      if (c.joined) EXPECT_GT(r.source_pixels, 0u) << c.name;
    };
    if (!c.marked) {
      auto cand = candidate(0, {detection(upper), detection(lower)}, s.field());
      if (c.observed) {
        cand.observations.push_back(observation<rc::experiment::Observation>(c.axis, c.position, 0.5, c.kind, c.digits));
      }
      check(rf::reconcile_image({cand}, view_of(s.frame.image), options()), "recovery");
    }
    auto cand = candidate<bc::experiment::Candidate>(0, {detection(upper), detection(lower)}, s.field());
    if (c.observed) {
      auto o = observation<bc::experiment::Observation>(c.axis, c.position, 0.5, c.kind, c.digits);
      o.invalid = c.marked ? 1 : 0;
      cand.observations.push_back(o);
    }
    check(bc::frame::reconcile_body<RetailTextReconcile>({cand}, view_of(s.frame.image), bc::RegionScanOptions{}),
          "research");
  }
}

TEST(RecoveryReconcile, IdentityJoinsAcrossCandidates) {
  // Two candidates with overlapping coverage read the upper and lower thirds of one
  // symbol; two reads cross at its centre, 6 degrees apart.
  const Symbol& s = symbol();
  const auto two = [&](const Quad& a, const Quad& b) {
    return std::vector<rc::experiment::Candidate>{candidate(0, {detection(a)}, s.field()),
                                                  candidate(1, {detection(b)}, s.field())};
  };
  const Quad upper = s.band(0.0, 0.33);
  const Quad lower = s.band(0.67, 1.0);
  {
    const rf::Frame f = reconcile(two(upper, lower), options(), s.frame.image);
    EXPECT_EQ(f.reconciliation.merged, 1u);
    EXPECT_EQ(barcode_candidates(f), (std::vector<std::vector<uint64_t>>{{0, 1}}));
    EXPECT_EQ(f.reconciliation.source_pairs, 1u);
    EXPECT_EQ(f.reconciliation.source_matches, 1u);
    // The facing edges lie 0.34 of 180 px apart: 123 steps, 124 rows.
    EXPECT_EQ(f.reconciliation.source_pixels, 124u * 96u);
    EXPECT_EQ(f.reconciliation.source_capped, 0u);
    EXPECT_TRUE(f.unfinished);  // an identity join is never final
  }
  {
    // Crossing midlines: one candidate's reads on two axes, so that only the midline
    // test can join them (the gap test needs one axis within a candidate).
    const Quad middle = s.band(0.45, 0.55);
    auto crossing = candidate(0, {detection(middle), detection(s.turned(middle, 6.0))}, s.field());
    crossing.detections[1].axis = 1;
    const rf::Frame f = reconcile({crossing}, options(), s.frame.image);
    EXPECT_EQ(f.reconciliation.merged, 1u);
    EXPECT_EQ(f.reconciliation.source_pairs, 1u);
    EXPECT_EQ(f.reconciliation.source_matches, 1u);
  }
  {
    const rf::Frame f = reconcile(two(upper, lower), options(false), s.frame.image);
    EXPECT_EQ(f.barcodes.size(), 2u);
    EXPECT_EQ(source_counters(f.reconciliation), (std::array<uint64_t, 5>{}));
    EXPECT_FALSE(f.unfinished);
  }
  {
    // What the candidates spent leaves 100 samples: the first row is refused.
    auto candidates = two(upper, lower);
    candidates[0].work.continuity_samples = 1'000'000;
    candidates[1].work.continuity_samples = 999'900;
    const rf::Frame f = reconcile(candidates, options(), s.frame.image);
    EXPECT_EQ(f.barcodes.size(), 2u);
    EXPECT_EQ(f.reconciliation.source_pairs, 1u);
    EXPECT_EQ(f.reconciliation.optional_identity_deferred, 1u);
    EXPECT_EQ(f.reconciliation.source_pixels, 96u);
    EXPECT_EQ(f.reconciliation.source_capped, 0u);
    EXPECT_TRUE(f.unfinished);
  }
}

namespace {

// Vertical stripes of irregular widths over the whole image (a bar pattern along x).
dravik_test::Image striped(uint32_t width, uint32_t height, uint32_t channels = 1) {
  dravik_test::Image img = dravik_test::make_image(width, height, channels, 0, 230);
  const int widths[] = {3, 1, 2, 4, 1, 1, 3, 2, 1, 5, 2, 1};
  uint32_t x = 0;
  for (size_t k = 0; x < width; ++k) {
    const uint32_t w = widths[k % 12] * 2;
    for (uint32_t xx = x; xx < std::min(width, x + w); ++xx) {
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t ch = 0; ch < channels; ++ch) img.at(xx, y, ch) = k % 2 == 0 ? 25 : 230;
      }
    }
    x += w;
  }
  return img;
}

bid::Line across(double y, double x0 = 10.0, double x1 = 290.0) { return bid::Line{{x0, y}, {x1, y}}; }

// One identity check with its own budget and records.
struct TextCheck {
  bid::BudgetPair budget{kMax, kMax};
  rc::experiment::WorkCounters work;
  rf::Reconciliation counters;
  bool run(const dravik_test::Image& img, const bid::Line& a, const bid::Line& b) {
    return rf::same_text_identity(view_of(img), a, b, budget, work, counters);
  }
};

}  // namespace

TEST(RecoveryIdentity, WalksAndBudgets) {
  const auto img = striped(300, 600);
  struct Case {
    const char* name;
    bid::Line a, b;
    uint64_t samples_left;
    bool same;
    uint64_t pixels;  // continuity_samples reaching the caller
    uint64_t capped;
    uint64_t deferred;
  };
  const uint64_t walk513 = 514 * 96;
  const Case cases[] = {
      {"identical lines: n 0, no walk", across(50), across(50), kMax, true, 192, 0, 0},
      {"half a pixel apart: n 1, no walk", across(50), across(50.5), kMax, true, 192, 0, 0},
      {"20 px apart: 40 steps", across(50), across(70), kMax, true, 41 * 96, 0, 0},
      {"n 512 starts without the up-front test", across(20), across(276), 3 * 96, false, 3 * 96, 0, 1},
      {"n 513 refused one sample short", across(20), across(276.5), walk513 - 1, false, 0, 1, 1},
      {"n 513 paid exactly", across(20), across(276.5), walk513, true, walk513, 0, 0},
      {"a step count beyond u64 saturates and is refused", across(20), bid::Line{{10, 1e300}, {290, 1e300}},
       1'000'000'000, false, 0, 1, 1},
      {"a line at x = width: no row, no deferral", bid::Line{{300, 10}, {300, 200}}, across(50), kMax, false, 96, 0, 0},
      {"NaN ends: no row, no deferral", bid::Line{{kNaN, 10}, {kNaN, 20}}, across(50), kMax, false, 96, 0, 0},
  };
  for (const Case& c : cases) {
    TextCheck t;
    t.budget.samples_left = c.samples_left;
    t.work.continuity_samples = 1000;  // the caller's counts are added to, never reset
    EXPECT_EQ(t.run(img, c.a, c.b), c.same) << c.name;
    EXPECT_EQ(t.work.continuity_samples, 1000 + c.pixels) << c.name;
    EXPECT_EQ(t.work.continuity_capped_links, c.capped) << c.name;
    EXPECT_EQ(t.work.association_truncated, 0u) << c.name;
    EXPECT_EQ(t.counters.optional_identity_deferred, c.deferred) << c.name;
    if (c.samples_left != kMax) EXPECT_EQ(t.budget.samples_left, c.samples_left - std::min(c.samples_left, c.pixels)) << c.name;
  }
}

namespace {

// Rows with chosen values for the walk: unit_row(k) is 1 at index k, unit_row(k, w, j)
// has w at k and the rest of a unit norm at j; rows are looked up by the line's start
// point, dense requests recorded in order.
template <size_t N>
bid::SampledRow<N> unit_row(size_t k, double weight = 1.0, size_t other = 1) {
  bid::SampledRow<N> r;
  r.valid = true;
  r.values[k] = weight;
  if (weight != 1.0) r.values[other] = std::sqrt(1.0 - weight * weight);
  return r;
}

struct ScriptedRows {
  // A start point to 1/1024 pixel (shifts of s/384 of a line are not exact in binary).
  using Start = std::pair<long long, long long>;
  static Start start_of(double x, double y) { return {std::llround(x * 1024.0), std::llround(y * 1024.0)}; }
  std::map<Start, bid::Row> rows;
  std::map<Start, bid::DenseRow> dense;
  std::vector<bid::Line> dense_requests;
  rc::experiment::WorkCounters work;
  bid::BudgetPair budget{kMax, kMax};
  bid::Row row(const bid::Line& l) {
    const auto it = rows.find(start_of(l.start.x, l.start.y));
    return it == rows.end() ? bid::Row{} : it->second;
  }
  bid::DenseRow dense_row(const bid::Line& l) {
    dense_requests.push_back(l);
    const auto it = dense.find(start_of(l.start.x, l.start.y));
    return it == dense.end() ? bid::DenseRow{} : it->second;
  }
  bool walk(const bid::Line& a, const bid::Line& b) {
    return bid::continuous(
        a, b, budget, work, [&](const bid::Line& l) { return row(l); }, [&](const bid::Line& l) { return dense_row(l); });
  }
};

}  // namespace

TEST(RecoveryIdentity, CorrelationThresholdsAndShifts) {
  // Lines a and b half a pixel apart (one step: no walk after the end rows, nor after a
  // dense shift of 0); shift s moves b's start to (s, 0.5). A kept shift other than 0
  // would need a dense walk whose rows do not exist.
  const bid::Line a{{0, 0}, {384, 0}};
  const bid::Line b{{0, 0.5}, {384, 0.5}};
  const auto scripted = [](double end_rows) {
    ScriptedRows s;
    s.rows[ScriptedRows::start_of(0, 0)] = unit_row<96>(0);
    s.rows[ScriptedRows::start_of(0, 0.5)] = unit_row<96>(0, end_rows);
    s.dense[ScriptedRows::start_of(0, 0)] = unit_row<384>(0);
    return s;
  };
  {
    // End rows correlating exactly 0.85 take the coarse path: no dense row.
    ScriptedRows s = scripted(0.85);
    EXPECT_TRUE(s.walk(a, b));
    EXPECT_TRUE(s.dense_requests.empty());
  }
  {
    // Below 0.85: a's dense row, then all seven shifts of b in order although shift -3
    // already correlates 0.9; the first of the two best (0 and 2) is kept.
    ScriptedRows s = scripted(0.8);
    for (int k = -3; k <= 3; ++k) {
      s.dense[ScriptedRows::start_of(k, 0.5)] = unit_row<384>(0, k == -3 ? 0.9 : (k == 0 || k == 2 ? 1.0 : 0.5), 2);
    }
    EXPECT_TRUE(s.walk(a, b));
    ASSERT_EQ(s.dense_requests.size(), 8u);
    EXPECT_EQ(s.dense_requests[0].start.y, 0.0);
    for (int k = -3; k <= 3; ++k) {
      EXPECT_DOUBLE_EQ(s.dense_requests[size_t(k + 4)].start.x, double(k));
      EXPECT_DOUBLE_EQ(s.dense_requests[size_t(k + 4)].end.x, 384.0 + k);
    }
  }
  {
    // A shift correlating exactly 0.85 is not taken.
    ScriptedRows s = scripted(0.8);
    for (int k = -3; k <= 3; ++k) s.dense[ScriptedRows::start_of(k, 0.5)] = unit_row<384>(0, k == 0 ? 0.85 : 0.5, 2);
    EXPECT_FALSE(s.walk(a, b));
    EXPECT_EQ(s.dense_requests.size(), 8u);
  }
  {
    // A shift without a dense row ends the check at once.
    ScriptedRows s = scripted(0.8);
    s.dense[ScriptedRows::start_of(-3, 0.5)] = unit_row<384>(0);
    s.dense[ScriptedRows::start_of(-1, 0.5)] = unit_row<384>(0);
    EXPECT_FALSE(s.walk(a, b));
    EXPECT_EQ(s.dense_requests.size(), 3u);
  }
}

TEST(RecoveryIdentity, RowSamplers) {
  const auto img = striped(300, 100);
  const auto view = view_of(img);
  {
    // Exactly 96 samples left pay for one row and leave none; the next is refused.
    bid::BudgetPair budget{0, 96};
    rc::experiment::WorkCounters work;
    const bid::Row r = rid::row(view, across(20), budget, work);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(budget.samples_left, 0u);
    EXPECT_EQ(work.continuity_samples, 96u);
    double sum = 0.0, squares = 0.0;
    for (double v : r.values) {
      sum += v;
      squares += v * v;
    }
    EXPECT_NEAR(sum, 0.0, 1e-12);
    EXPECT_NEAR(squares, 1.0, 1e-12);
    EXPECT_FALSE(rid::row(view, across(20), budget, work).valid);
    EXPECT_EQ(work.association_truncated, 1u);
    EXPECT_EQ(work.continuity_samples, 96u);
  }
  {
    // Dense rows: 1920 charged, 5 per sample counted; one sample point past the image
    // keeps the samples read before it.
    bid::BudgetPair budget{0, 10'000};
    rc::experiment::WorkCounters work;
    EXPECT_TRUE(rid::dense_row(view, across(30), budget, work).valid);
    EXPECT_EQ(budget.samples_left, 10'000u - 1920u);
    EXPECT_EQ(work.continuity_samples, 5u * 384u);
    const bid::Line leaving{{0, 30}, {301, 30}};  // only the last point lies past x = 300
    EXPECT_FALSE(rid::dense_row(view, leaving, budget, work).valid);
    EXPECT_EQ(work.continuity_samples, 5u * 384u + 5u * 383u);
    budget.samples_left = 1919;
    EXPECT_FALSE(rid::dense_row(view, across(40), budget, work).valid);
    EXPECT_EQ(budget.samples_left, 1919u);
  }
  {
    // x = width - 0.5 reads column width - 1: only that column has contrast.
    dravik_test::Image edge = dravik_test::make_image(64, 96, 1, 0, 200);
    for (uint32_t y = 0; y < 96; ++y) edge.at(63, y) = (y / 8) % 2 ? 20 : 220;
    bid::BudgetPair budget{0, kMax};
    rc::experiment::WorkCounters work;
    EXPECT_TRUE(rid::row(view_of(edge), bid::Line{{63.5, 0}, {63.5, 96}}, budget, work).valid);
    EXPECT_FALSE(rid::row(view_of(edge), bid::Line{{62.4, 0}, {62.4, 96}}, budget, work).valid);
    EXPECT_FALSE(rid::row(view_of(edge), bid::Line{{64, 0}, {64, 96}}, budget, work).valid);
    EXPECT_EQ(work.association_truncated, 0u);
  }
  {
    // The dense row's contrast test reads nearest-pixel greys, its values are bilinear:
    // down x = 0.5 the nearest pixels (column 1) span 9 grey levels, the blend of columns
    // 0 and 1 only 4.5. The research core's dense row tests the blend and gives none.
    dravik_test::Image soft = dravik_test::make_image(8, 400, 1, 0, 100);
    for (uint32_t y = 0; y < 400; ++y) soft.at(1, y) = (y / 40) % 2 ? 100 : 109;
    bid::BudgetPair budget{0, kMax};
    rc::experiment::WorkCounters work;
    const bid::Line down{{0.5, 0}, {0.5, 400}};
    EXPECT_TRUE(rid::dense_row(view_of(soft), down, budget, work).valid);
    bc::experiment::WorkCounters scratch;
    bid::IdentityCache cache;
    EXPECT_FALSE(bid::cached_dense_row(view_of(soft), down, budget, scratch, cache).valid);
  }
}

TEST(RecoveryIdentity, GreyOfColourPixels) {
  for (const uint32_t channels : {3u, 4u}) {
    dravik_test::Image img = dravik_test::make_image(3, 1, channels, 0, 0);
    for (uint32_t x = 0; x < 3; ++x) img.at(x, 0, x) = 255;
    const auto view = view_of(img);
    EXPECT_DOUBLE_EQ(bid::nearest_grey(view, 0.0, 0.0), 76.245) << channels;
    EXPECT_DOUBLE_EQ(bid::nearest_grey(view, 1.0, 0.0), 149.685) << channels;
    EXPECT_DOUBLE_EQ(bid::nearest_grey(view, 2.0, 0.0), 29.07) << channels;
  }
}
