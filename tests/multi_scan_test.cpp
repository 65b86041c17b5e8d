/*
 * Checks how scan lines are planned over a quadrilateral region: the order in which they are
 * tried, where they lie along and across it, how many samples each takes, and which counters
 * record what a limit left out. A transform built from a quad goes into a planner with a fresh
 * WorkCounters and an allowance, and the returned segments are compared with figures worked out
 * from the region's size in pixels. The geometry helpers and the width taken from earlier reads
 * have tests of their own. Most regions are axis-aligned rectangles, so a unit coordinate times
 * width or height gives pixels directly.
 */
#include "native-core/multi_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "native-core/experiment.h"
#include "native-core/scan.h"

namespace ms = barcode_research_core::multi_scan;
namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Point;
using barcode_research_core::Quad;

namespace {

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// EXPECT is used instead of ASSERT because gtest's fatal assertions need a function that returns
// void.
sp::Transform transform_of(const Quad& q) {
  const auto t = barcode_research_core::scan::transform(q);
  EXPECT_TRUE(t.ok());
  return *t;
}

// The pixel point of a unit point of an axis-aligned rectangle from the origin.
Point pixel(double w, double h, double X, double Y) { return {X * w - 0.5, Y * h - 0.5}; }

// Keeps the plan's order, so element 0 of the result is the first segment planned for that axis.
std::vector<ms::Segment> of_axis(const std::vector<ms::Segment>& plan, uint64_t axis) {
  std::vector<ms::Segment> out;
  for (const auto& s : plan) {
    if (s.axis == axis) out.push_back(s);
  }
  return out;
}

}  // namespace

// The expected orders come from halving index ranges breadth first, each range giving its middle
// (lo + hi) / 2. For n = 5, [0, 5) gives 2, then [0, 2) gives 1 and [3, 5) gives 4, and the
// leftovers give 0 and 3. Stopping early therefore still leaves lines spread over the whole
// region.
TEST(SpreadOrder, BisectionOrderAndPermutations) {
  EXPECT_TRUE(ms::spread_order(0).empty());
  EXPECT_EQ(ms::spread_order(1), (std::vector<uint64_t>{0}));
  EXPECT_EQ(ms::spread_order(2), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(ms::spread_order(5), (std::vector<uint64_t>{2, 1, 4, 0, 3}));
  EXPECT_EQ(ms::spread_order(8), (std::vector<uint64_t>{4, 2, 6, 1, 3, 5, 7, 0}));
  const auto o21 = ms::spread_order(21);
  EXPECT_EQ(std::vector<uint64_t>(o21.begin(), o21.begin() + 7), (std::vector<uint64_t>{10, 5, 16, 2, 8, 13, 19}));
  for (uint64_t n = 0; n <= 300; ++n) {
    const auto o = ms::spread_order(n);
    ASSERT_EQ(o.size(), n);
    std::vector<bool> seen(n, false);
    for (uint64_t v : o) {
      // The bound is asserted first because v indexes seen on the next line. Size n, values below
      // n and no repeats together prove a permutation.
      ASSERT_LT(v, n);
      ASSERT_FALSE(seen[v]);
      seen[v] = true;
    }
  }
}

// A dense plan without hint over a region 1000 px long and 300 px across: 21 lines of
// axis 0 with five pieces each, 42 lines of axis 1 without pieces.
TEST(ScaledPlan, DenseWithoutHintLinesPiecesAndCounters) {
  // A whole line runs from -0.15 to 1.15, 1.3 times the side, at one sample per pixel: 1300
  // samples along the 1000 px side and 390 along the 300 px side.
  const auto t = transform_of(rect(0, 0, 1000, 300));
  ex::WorkCounters w;
  // The allowance of 10000 and the cap of 1024 both exceed the 168 segments wanted, so the
  // complete plan comes back and can be counted.
  const auto plan = ms::scaled_plan_allowance(t, 10000, w, std::nullopt, true, false, 1024);
  ASSERT_TRUE(plan.ok());
  // Axis 0 adds 21 x 6, axis 1 42 x 1.
  EXPECT_EQ(w.retry_paths_pending, 126u + 42u);
  EXPECT_EQ(w.sampling_plan_capped, 0u);
  const auto a0 = of_axis(*plan, 0);
  const auto a1 = of_axis(*plan, 1);
  EXPECT_EQ(a0.size(), 21u * 6u);
  EXPECT_EQ(a1.size(), 42u);
  // A piece of 512 samples covers 512 / 1000 = 0.512 of the side. Its start can move by 1.3 -
  // 0.512 = 0.788, which five pieces divide into steps of 0.197, so the last one ends at 0.638 +
  // 0.512 = 1.15.
  const std::vector<double> starts{-0.15, 0.047, 0.244, 0.441, 0.638};
  std::set<double> positions;
  for (const auto& s : a0) {
    positions.insert(s.position);
    EXPECT_EQ(s.unresolved, 0);
    EXPECT_EQ(s.capped, 0);
    if (s.start == -0.15 && s.end == 1.15) {
      EXPECT_EQ(s.samples, 1300u);
      continue;
    }
    EXPECT_EQ(s.samples, 512u);
    EXPECT_NEAR(s.end - s.start, 0.512, 1e-12);
    bool known = false;
    for (double st : starts) known |= std::fabs(s.start - st) < 1e-9;
    EXPECT_TRUE(known) << s.start;
  }
  EXPECT_EQ(positions.size(), 21u);
  for (const auto& s : a1) EXPECT_EQ(s.samples, 390u);
  // Full lines come first in spread order: line index 0 is the middle line.
  EXPECT_EQ((*plan)[0].axis, 0u);
  // A line's position is (index + 0.5) / count. The spread order of 21 starts with index 10 and
  // that of 42 with index 21, and the two axes take turns.
  EXPECT_DOUBLE_EQ((*plan)[0].position, 10.5 / 21.0);
  EXPECT_EQ((*plan)[1].axis, 1u);
  EXPECT_DOUBLE_EQ((*plan)[1].position, 21.5 / 42.0);
  // Each plan holds no Segment twice.
  for (size_t i = 0; i < plan->size(); ++i) {
    for (size_t j = i + 1; j < plan->size(); ++j) ASSERT_FALSE(ms::same_segment((*plan)[i], (*plan)[j]));
  }
}

// Line lengths around the piece threshold, the 128-line cap, allowance 0 and a scale hint.
TEST(ScaledPlan, PieceThresholdCapsAllowanceAndHint) {
  {  // 400 px: two pieces.
    // A piece of 512 samples covers 512 / 400 = 1.28 of the side, just less than the whole 1.3.
    // The two pieces are therefore shifted against each other by only 0.02.
    const auto t = transform_of(rect(0, 0, 400, 100));
    ex::WorkCounters w;
    const auto plan = ms::scaled_plan_allowance(t, 10000, w, std::nullopt, false, false, 128);
    ASSERT_TRUE(plan.ok());
    const auto a0 = of_axis(*plan, 0);
    ASSERT_EQ(a0.size(), 5u * 3u);
    EXPECT_EQ(a0[0].samples, 520u);
    std::set<std::pair<double, double>> pieces;
    for (const auto& s : a0) {
      // Both ends must be compared, since the first piece shares its start with the whole line and
      // the last one its end. Rounding to nine decimals lets computed doubles match the literals
      // in the set.
      if (s.start != -0.15 || s.end != 1.15) pieces.insert({std::round(s.start * 1e9) / 1e9, std::round(s.end * 1e9) / 1e9});
    }
    EXPECT_EQ(pieces, (std::set<std::pair<double, double>>{{-0.15, 1.13}, {-0.13, 1.15}}));
  }
  {  // 390 px: no piece.
    // The whole line needs 390 x 1.3 = 507 samples, fewer than the 512 of a piece, so splitting it
    // would gain nothing. The 5 and 17 lines counted below are 100 / 24 and 390 / 24 rounded up.
    const auto t = transform_of(rect(0, 0, 390, 100));
    ex::WorkCounters w;
    const auto plan = ms::scaled_plan_allowance(t, 10000, w, std::nullopt, false, false, 128);
    ASSERT_TRUE(plan.ok());
    const auto a0 = of_axis(*plan, 0);
    ASSERT_EQ(a0.size(), 5u);
    EXPECT_EQ(a0[0].samples, 507u);
    EXPECT_EQ(w.retry_paths_pending, 5u + 17u);
  }
  {  // 3100 px across: 130 lines wanted, 128 planned.
    const auto t = transform_of(rect(0, 0, 1000, 3100));
    ex::WorkCounters w;
    const auto plan = ms::scaled_plan_allowance(t, 100000, w, std::nullopt, false, false, 128);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(w.sampling_plan_capped, 1u);
    std::set<double> positions;
    for (const auto& s : of_axis(*plan, 0)) positions.insert(s.position);
    EXPECT_EQ(positions.size(), 128u);
  }
  {  // Allowance 0: nothing planned, everything counted.
    const auto t = transform_of(rect(0, 0, 1000, 300));
    ex::WorkCounters w;
    const auto plan = ms::scaled_plan_allowance(t, 0, w, std::nullopt, true, false, 128);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->empty());
    // The same 126 + 42 segments as in the dense test above: the counter tells what was wanted,
    // whatever the allowance let through.
    EXPECT_EQ(w.retry_paths_pending, 168u);
  }
  {  // A hint of 600 px: 780 samples a piece, lines 50 px apart, full lines first.
    const auto t = transform_of(rect(0, 0, 1000, 300));
    ex::WorkCounters w;
    // With the hint a piece spans 600 x 1.3 = 780 samples, or 0.78 of the 1000 px side. The last
    // flag marks the scale as unconfirmed, and the second call below clears it.
    const auto plan = ms::scaled_plan_allowance(t, 10000, w, 600.0, false, true, 128);
    ASSERT_TRUE(plan.ok());
    const auto a0 = of_axis(*plan, 0);
    std::set<double> positions;
    for (const auto& s : a0) {
      positions.insert(s.position);
      if (s.start != -0.15 || s.end != 1.15) EXPECT_EQ(s.samples, 780u);
    }
    // Unconfirmed scale keeps at least 21 lines; without it the pitch gives 6.
    EXPECT_EQ(positions.size(), 21u);
    ex::WorkCounters w2;
    const auto confirmed = ms::scaled_plan_allowance(t, 10000, w2, 600.0, false, false, 128);
    ASSERT_TRUE(confirmed.ok());
    std::set<double> p2;
    for (const auto& s : of_axis(*confirmed, 0)) p2.insert(s.position);
    ASSERT_EQ(p2.size(), 6u);
    // The set is sorted, so its first two entries are neighbouring lines; times the 300 px height
    // their distance is in pixels.
    EXPECT_DOUBLE_EQ((*std::next(p2.begin()) - *p2.begin()) * 300.0, 50.0);
    EXPECT_EQ(of_axis(*confirmed, 0).size(), 6u * 4u);  // f = 0.78: three pieces
    // 300 / 50 = 6 lines of axis 0 and 1000 / 50 = 20 of axis 1 stand ahead of the pieces.
    for (size_t i = 0; i < 6 + 20; ++i) EXPECT_EQ((*confirmed)[i].start, -0.15);
  }
  {  // A region that does not map: Geometry.
    sp::Transform t;
    // The bottom row is all zero, so the homogeneous divisor is 0 at every point and no point has
    // an image.
    t.h = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    ex::WorkCounters w;
    EXPECT_EQ(ms::scaled_plan_allowance(t, 10, w, std::nullopt, true, false, 128).error(), sp::Error::Geometry);
  }
}

// Sequence B keeps full lines and pieces at half the cap each; the density planner widens
// a large dense allowance with the cap-256 plan after the exact cap-128 plan.
TEST(ScaledPlan, DensityWidening) {
  const auto t = transform_of(rect(0, 0, 1000, 300));
  ex::WorkCounters w1;
  const auto p128 = ms::scaled_plan_allowance(t, 200, w1, std::nullopt, true, false, 128);
  ASSERT_TRUE(p128.ok());
  EXPECT_EQ(p128->size(), 128u);
  size_t fulls = 0;
  for (const auto& s : *p128) fulls += (s.start == -0.15 && s.end == 1.15) ? 1 : 0;
  // The 21 + 42 = 63 whole lines fit into their half of 128, and the 65 places left over go to
  // pieces.
  EXPECT_EQ(fulls, 63u);

  ex::WorkCounters w;
  const auto dense = ms::scaled_plan_density(t, 200, w, std::nullopt, true, false);
  ASSERT_TRUE(dense.ok());
  EXPECT_LE(dense->size(), 200u);
  EXPECT_GT(dense->size(), 128u);
  // The wider plan may only append: the first 128 entries must match the narrow plan one by one,
  // order included.
  for (size_t i = 0; i < 128; ++i) ASSERT_TRUE(ms::same_segment((*dense)[i], (*p128)[i])) << i;
  // Segments are counted for the first plan only; counting the widening plan too would report the
  // same work twice.
  EXPECT_EQ(w.retry_paths_pending, w1.retry_paths_pending);
  for (size_t i = 0; i < dense->size(); ++i) {
    for (size_t j = i + 1; j < dense->size(); ++j) ASSERT_FALSE(ms::same_segment((*dense)[i], (*dense)[j]));
  }

  ex::WorkCounters w3;
  // An allowance equal to the cap leaves no room to widen, so the result is exactly the cap-128
  // plan.
  const auto narrow = ms::scaled_plan_density(t, 128, w3, std::nullopt, true, false);
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ(narrow->size(), 128u);
  for (size_t i = 0; i < 128; ++i) EXPECT_TRUE(ms::same_segment((*narrow)[i], (*p128)[i]));
}

TEST(PlanGeometry, ProjectedIntervalAndProjectClaim) {
  const Quad unit = rect(0, 0, 1, 1);
  const auto mid = ms::projected_interval(unit, 0.5, 0);
  ASSERT_TRUE(mid);
  EXPECT_EQ(*mid, (ms::Interval{0.0, 1.0}));
  // The range of positions is half open: a line at 0.0 crosses the unit square, one at 1.0 does
  // not.
  EXPECT_FALSE(ms::projected_interval(unit, 1.0, 0));
  EXPECT_EQ(ms::projected_interval(unit, 0.0, 0), (ms::Interval{0.0, 1.0}));
  EXPECT_EQ(ms::projected_interval(unit, 0.25, 1), (ms::Interval{0.0, 1.0}));
  // A reversed winding gives the same ordered interval; NaN corners cross nothing.
  const Quad reversed{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}};
  EXPECT_EQ(ms::projected_interval(reversed, 0.5, 0), (ms::Interval{0.0, 1.0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ms::projected_interval(Quad{{{nan, nan}, {nan, nan}, {nan, nan}, {nan, nan}}}, 0.5, 0));

  // A quad without parallel sides, so the round trip through pixels and back exercises the
  // perspective part of the transform, which a rectangle would leave at zero.
  const auto t = transform_of(Quad{{{10, 20}, {300, 40}, {280, 200}, {30, 170}}});
  Quad pixels{};
  const std::array<std::array<double, 2>, 4> corners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (size_t i = 0; i < 4; ++i) pixels[i] = *ex::point(t, 0, corners[i][0], corners[i][1]);
  const auto back = ms::project_claim(t, pixels);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR((*back)[i].x, corners[i][0], 1e-9);
    EXPECT_NEAR((*back)[i].y, corners[i][1], 1e-9);
  }
  Quad bad = pixels;
  // A single non-finite coordinate, NaN or infinite, must reject the whole claim.
  bad[2] = {nan, 3.0};
  EXPECT_FALSE(ms::project_claim(t, bad));
  bad[2] = {std::numeric_limits<double>::infinity(), 3.0};
  EXPECT_FALSE(ms::project_claim(t, bad));
}

// Probe lines: whole lines without detections; gaps beside a detection, planned from 76 px.
TEST(UnresolvedPlan, GapsBesideDetections) {
  const auto t = transform_of(rect(0, 0, 200, 300));
  using Detections = std::vector<ex::CandidateDetection>;
  {
    ex::WorkCounters w;
    const auto plan = ms::unresolved_plan(t, std::span<const ex::CandidateDetection>(Detections{}), 1000, w);
    ASSERT_TRUE(plan.ok());
    // ceil(300 / 24) = 13 lines along X, max(ceil(200 / 24), 5) = 9 along Y.
    EXPECT_EQ(plan->size(), 13u + 9u);
    EXPECT_EQ(w.retry_paths_pending, 22u);
    for (const auto& s : *plan) {
      EXPECT_EQ(s.unresolved, 1);
      EXPECT_EQ(s.start, -0.15);
      EXPECT_EQ(s.end, 1.15);
    }
    EXPECT_EQ(of_axis(*plan, 0)[0].samples, 260u);
  }
  struct Case {
    double lo, hi;
    size_t gaps;  // planned gaps per axis-0 line
  };
  // A gap is planned when it spans at least 76 px of the 200 px side. From -0.15 to 0.3 is 90 px
  // and from 0.7 to 1.15 also 90 px, so both count; up to 0.2 is 70 px and from 0.9 on 50 px, so
  // neither does.
  for (const Case c : {Case{0.3, 0.7, 2}, Case{0.2, 0.9, 0}, Case{0.3, 0.9, 1}}) {
    ex::CandidateDetection d;
    // The polygon reaches from Y = -1 to 2, so each of the 13 axis-0 lines crosses it and gets the
    // same gaps.
    d.polygon = Quad{pixel(200, 300, c.lo, -1), pixel(200, 300, c.hi, -1), pixel(200, 300, c.hi, 2),
                     pixel(200, 300, c.lo, 2)};
    const Detections dets{d};
    ex::WorkCounters w;
    const auto plan = ms::unresolved_plan(t, std::span<const ex::CandidateDetection>(dets), 1000, w);
    ASSERT_TRUE(plan.ok());
    const auto a0 = of_axis(*plan, 0);
    EXPECT_EQ(a0.size(), 13 * c.gaps) << c.lo;
    for (const auto& s : a0) {
      EXPECT_TRUE((std::fabs(s.start + 0.15) < 1e-12 && std::fabs(s.end - c.lo) < 1e-9) ||
                  (std::fabs(s.start - c.hi) < 1e-9 && std::fabs(s.end - 1.15) < 1e-12))
          << s.start << " " << s.end;
      EXPECT_GE(s.samples, 76u);
    }
  }
  {  // The allowance limits the plan, not the count.
    ex::WorkCounters w;
    const auto plan = ms::unresolved_plan(t, std::span<const ex::CandidateDetection>(Detections{}), 3, w);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->size(), 3u);
    EXPECT_EQ(w.retry_paths_pending, 22u);
  }
}

TEST(SupportedScale, ShortestReadAndStrictDetectionTest) {
  const double W = 1000, H = 300;
  const auto t = transform_of(rect(0, 0, W, H));
  const auto digits = std::array<uint8_t, 13>{4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  ex::Candidate c;
  auto read = [&](double start, double end, uint8_t kind) {
    ex::Observation o;
    o.axis = 0;
    o.position = 0.5;
    o.start = start;
    o.end = end;
    o.digits = digits;
    o.kind = kind;
    c.observations.push_back(o);
  };
  // Without observations there is no width to report.
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, false));
  read(0.1, 0.5, 0);   // 400 px
  read(0.2, 0.5, 0);   // 300 px, the shortest read
  read(0.4, 0.45, 1);  // a blocking interval: not a read
  // The 50 px interval is the shortest of the three but has kind 1, so 300 px wins over it.
  const auto w = ms::supported_scale_width_checked(t, c, false);
  ASSERT_TRUE(w);
  EXPECT_NEAR(*w, 300.0, 1e-9);
  // The strict form also wants a detection that agrees with the read, and the candidate has none
  // yet.
  EXPECT_FALSE(ms::supported_scale_width_checked(t, c, true));

  struct Case {
    double grow;  // px beyond the read's ends
    bool reversed;
    bool other_digits;
    bool held;
  };
  // The detection's ends may miss the read's by 1.9 px either way but not by 2.5 px. The winding
  // makes no difference, while one differing digit breaks the match even at 1 px.
  for (const Case k : {Case{1.9, false, false, true}, Case{-1.9, true, false, true}, Case{-2.5, false, false, false},
                       Case{1.0, false, true, false}}) {
    // A fresh copy for each case, so that a detection that matched earlier cannot satisfy a later
    // one.
    ex::Candidate cd = c;
    ex::CandidateDetection d;
    const Point a = pixel(W, H, 0.2, 0.5), b = pixel(W, H, 0.5, 0.5);
    d.polygon = Quad{Point{a.x - k.grow, a.y - 20}, Point{b.x + k.grow, b.y - 20}, Point{b.x + k.grow, b.y + 20},
                     Point{a.x - k.grow, a.y + 20}};
    if (k.reversed) std::swap(d.polygon[1], d.polygon[3]);
    d.axis = 0;
    d.digits = digits;
    if (k.other_digits) d.digits[12] = 0;
    cd.detections.push_back(d);
    EXPECT_EQ(ms::supported_scale_width_checked(t, cd, true).has_value(), k.held) << k.grow;
  }
  // Without strict a width up to 285 px still needs its detection.
  ex::Candidate narrow;
  ex::Observation o;
  o.start = 0.2;
  o.end = 0.45;
  o.position = 0.5;
  narrow.observations.push_back(o);
  // The read spans 0.25 x 1000 = 250 px, below the 285 px limit, and there is no detection to back
  // it.
  EXPECT_FALSE(ms::supported_scale_width_checked(t, narrow, false));
}

// Lengths beyond every cap: line and piece counts, sample counts and counters saturate.
TEST(ScaledPlan, HugeRegionSaturatesCounts) {
  sp::Transform huge;
  // 1.3 times 1.5e308 is beyond the largest double, so counts must be limited before they are
  // converted to integers.
  huge.h = {1.5e308, 0, 0, 0, 1.5e308, 0, 0, 0, 1};
  const sp::Transform* t = &huge;
  ex::WorkCounters w;
  // Starting 10 below the maximum makes the addition overflow unless it saturates; a wrapped
  // counter would show a small number.
  w.retry_paths_pending = std::numeric_limits<uint64_t>::max() - 10;
  const auto plan = ms::scaled_plan_allowance(*t, 4, w, std::nullopt, false, false, 128);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->size(), 4u);
  EXPECT_EQ((*plan)[0].samples, 4096u);
  EXPECT_EQ((*plan)[0].capped, 1);
  EXPECT_EQ(w.sampling_plan_capped, 4u);  // lines and pieces, both axes
  EXPECT_EQ(w.retry_paths_pending, std::numeric_limits<uint64_t>::max());
  ex::WorkCounters w2;
  const auto probes = ms::unresolved_plan(*t, std::span<const ex::CandidateDetection>(), 2, w2);
  ASSERT_TRUE(probes.ok());
  // Both axes stop at 128 lines, 2 x 128 = 256. Probes have no pieces, so only two caps are
  // recorded, against four above.
  EXPECT_EQ(w2.retry_paths_pending, 256u);
  EXPECT_EQ(w2.sampling_plan_capped, 2u);
}
