/*
 * Checks how single scan-line reads of an EAN-13 symbol are linked into detections, from the
 * pairwise link test up to a full initial pass over a rendered image. The synthetic tests feed
 * hand-made observations through a fixture that holds a striped image, a transform, work counters
 * and a budget, and then compare both the detections and the counters. The rendered tests draw bar
 * patterns with rotation, tilt, blur and noise, and run the real pass on them. Positions are
 * fractions of the quad: on the usual 400 × 100 quad, 0.01 across the lines is 1 pixel and 0.01
 * along them is 4.
 */
#include "native-core/experiment/assembly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/error.h"
#include "native-core/ean.h"
#include "native-core/experiment.h"
#include "native-core/scan.h"
#include "support/image.h"
#include "support/render.h"
#include "support/retail_fixtures.h"
#include "support/stripes_fixtures.h"

namespace ex = barcode_research_core::experiment;
namespace sp = barcode_research_core::sampling;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik_test::Image;
using dravik_test::view_of;

namespace {

constexpr const char* kCode = "4006381333931";
constexpr const char* kOtherCode = "5901234123457";
const std::array<uint8_t, 13> kA = dravik_test::ean13_digits(kCode);
const std::array<uint8_t, 13> kB = dravik_test::ean13_digits(kOtherCode);

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Vertical bars 4 pixels wide (dark 30, light 220) over the whole image, with an
// optional uniform band of rows.
Image striped(uint32_t w, uint32_t h, int band_from = -1, int band_to = -1) {
  Image img = dravik_test::make_image(w, h, 1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // With the default limits of -1 no row is at or above the start and also below the end, so
      // the image has no band.
      const bool band = int(y) >= band_from && int(y) < band_to;
      img.at(x, y) = band ? 128 : ((x / 4) % 2 == 0 ? 30 : 220);
    }
  }
  return img;
}

// The default cost and margin of 0.1 describe an ordinary read, one that neither counts as sharp
// in the final pass nor stands alone as an anchor. Tests of those rules pass a lower cost, a
// higher margin or both.
ex::Observation read(double position, double start, double end, const std::array<uint8_t, 13>& digits,
                     float cost = 0.1f, float margin = 0.1f, uint8_t short_quiet = 0, uint64_t axis = 0) {
  ex::Observation o;
  o.axis = axis;
  o.position = position;
  o.start = start;
  o.end = end;
  o.cost = cost;
  o.margin = margin;
  o.digits = digits;
  o.short_quiet = short_quiet;
  return o;
}

// A block carries no digits. It marks a stretch of a line that a track may not cross.
ex::Observation block(double position, double start, double end) {
  ex::Observation o = read(position, start, end, {}, 0.0f, 0.0f);
  o.kind = 1;
  return o;
}

// An invalid read has the kind of a block but keeps its digits, so that several of them can be
// compared for agreement. Alone it must not act as a block.
ex::Observation invalid(double position, double start, double end, const std::array<uint8_t, 13>& digits) {
  ex::Observation o = read(position, start, end, digits, 0.03f, 0.2f);
  o.kind = 1;
  o.invalid = 1;
  return o;
}

sp::Transform transform_of(const Quad& q) {
  const auto t = barcode_research_core::scan::transform(q);
  if (!t) throw std::runtime_error("bad fixture quad");
  return *t;
}

// `view` is built from `image`, so the order of these members matters, and a test that replaces
// `image` has to take the view again. The budget holds the association checks first and the
// continuity samples second; the defaults are large enough that only tests which set a smaller
// budget run out.
struct Fixture {
  Image image = striped(400, 100);
  sp::ImageView view = view_of(image);
  sp::Transform t = transform_of(rect(0, 0, 400, 100));
  ex::WorkCounters work;
  ex::AssociationBudget budget{1000000, 10000000};

  std::vector<ex::CandidateDetection> run(const std::vector<ex::Observation>& obs, bool final_pass = false,
                                          bool anchor = false) {
    return ex::assemble_many_budget_inner(view, t, obs, work, final_pass, budget, anchor);
  }
  // Each call starts with an empty cache, so its sample count includes nothing saved by an earlier
  // call. Without `b_` the samples are charged to the fixture's own budget.
  bool connected(const ex::Observation& a, const ex::Observation& b, ex::AssociationBudget* b_ = nullptr) {
    ex::ConnectivityCache cache;
    return ex::connected_budget(view, t, a, b, work, b_ ? b_ : &budget, cache);
  }
};

// The projected point is dereferenced unchecked, so the arguments must lie where the transform can
// project them.
Point px(const sp::Transform& t, double along, double across) { return *ex::point(t, 0, along, across); }

}  // namespace

TEST(ConnectedBudget, SamplesAndRefusals) {
  {
    Fixture f;
    EXPECT_TRUE(f.connected(read(0.5, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)));
    // Two reads at the same position need one line only, at the base density of 32 samples.
    EXPECT_EQ(f.work.continuity_samples, 32u);
  }
  {
    // 1.2 pixels apart: n = 3, lines at t = 0, 1, 1/3, 2/3.
    Fixture f;
    EXPECT_TRUE(f.connected(read(0.5, 0.1, 0.9, kA), read(0.512, 0.1, 0.9, kA)));
    // Four lines of 32 samples each make 128, and the budget must fall by the same number that the
    // work counter rises.
    EXPECT_EQ(f.work.continuity_samples, 128u);
    EXPECT_EQ(f.budget.samples, 10000000u - 128u);
  }
  {
    // A uniform band between the two reads breaks the link.
    Fixture f;
    // The reads lie on rows 30 and 70, both striped, while rows 40 to 59 between them are flat
    // grey. The link therefore has to be refused by the lines in between, not by the ends.
    f.image = striped(400, 100, 40, 60);
    f.view = view_of(f.image);
    EXPECT_FALSE(f.connected(read(0.3, 0.1, 0.9, kA), read(0.7, 0.1, 0.9, kA)));
    EXPECT_EQ(f.work.continuity_rejects, 1u);
  }
  {
    // 40 samples left: 32 go to t = 0, then t = 1 is refused.
    Fixture f;
    ex::AssociationBudget small{10, 40};
    EXPECT_FALSE(f.connected(read(0.3, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), &small));
    EXPECT_EQ(f.work.continuity_samples, 32u);
    // A line is paid for whole or not sampled at all: the second line needs 32 samples, and the 8
    // left stay unspent.
    EXPECT_EQ(small.samples, 8u);
    EXPECT_EQ(f.work.association_truncated, 1u);
  }
  {
    // 3000 pixels apart: refused without sampling.
    Fixture f;
    // The quad is stretched to 4000 pixels high, so positions 0.1 and 0.85 are 0.75 × 4000 = 3000
    // pixels apart. The cap has to act before sampling, which is why the sample count stays 0.
    f.t = transform_of(rect(0, 0, 400, 4000));
    EXPECT_FALSE(f.connected(read(0.1, 0.1, 0.9, kA), read(0.85, 0.1, 0.9, kA)));
    EXPECT_EQ(f.work.continuity_capped_links, 1u);
    EXPECT_EQ(f.work.association_truncated, 1u);
    EXPECT_EQ(f.work.continuity_samples, 0u);
  }
}

TEST(ConnectedBudget, FewDarkEndsSkipTheCollapseTest) {
  // One bar inside a 32-pixel read interval, 5 (then 8) pixels wide on the read lines and
  // 1 pixel wide on the rows between them.
  for (const int end_width : {5, 8}) {
    Image img = dravik_test::make_image(64, 40, 1, 0, 220);
    for (uint32_t y = 0; y < 40; ++y) {
      // The rows between the read lines keep a single dark pixel, so the bar seems to collapse
      // there. Only the dark share of the ends differs between the two runs: 5 of 32 samples, or 8
      // of 32.
      const int width = (y == 10 || y == 13) ? end_width : 1;
      for (int x = 20; x < 20 + width; ++x) img.at(uint32_t(x), y) = 30;
    }
    Fixture f;
    f.image = img;
    f.view = view_of(f.image);
    f.t = transform_of(rect(0, 0, 64, 40));
    // Lines through rows 10 and 13 over x in [8, 40).
    const auto a = read(10.5 / 40.0, 8.5 / 64.0, 40.5 / 64.0, kA);
    const auto b = read(13.5 / 40.0, 8.5 / 64.0, 40.5 / 64.0, kA);
    const bool linked = f.connected(a, b);
    if (end_width == 5) {
      EXPECT_TRUE(linked);
      // The lines are 3 pixels apart and sampled every half pixel, which gives the two ends and
      // five lines between them, all at 32 samples. No line is taken again at the higher density.
      EXPECT_EQ(f.work.continuity_samples, 32u * 7);
    } else {
      EXPECT_FALSE(linked);
      EXPECT_EQ(f.work.continuity_rejects, 1u);
      // Both 192-sample ends and the suspicious line.
      EXPECT_EQ(f.work.continuity_samples, 32u * 3 + 192u * 3);
    }
  }
}

TEST(ConnectedBudget, UnprojectableReadIsAnInternalError) {
  // Reads the engine never makes: their lines lie beyond the transform's horizon.
  Fixture f;
  // The last row makes the projective denominator the position plus 0.5. The read at -0.5 gives 0
  // and cannot be projected, while the one at 0.5 gives 1 and can.
  f.t = *sp::Transform::create({100, 0, 0, 0, 100, 0, 0, 1, 0.5});
  ex::ConnectivityCache cache;
  EXPECT_THROW(ex::connected_budget(f.view, f.t, read(-0.5, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA), f.work, &f.budget,
                                    cache),
               dravik::InternalError);
}

TEST(ConnectedBudget, RepeatedRequestIsServedFromTheCache) {
  Fixture f;
  ex::ConnectivityCache cache;
  const auto a = read(0.3, 0.1, 0.9, kA);
  const auto b = read(0.4, 0.1, 0.9, kA);
  // The last two arguments are the place between the reads, here halfway, and the number of
  // samples on that line.
  const auto first = ex::connected_density(f.view, f.t, a, b, f.work, &f.budget, cache, 0.5, 192);
  const uint64_t left = f.budget.samples;
  const auto again = ex::connected_density(f.view, f.t, a, b, f.work, &f.budget, cache, 0.5, 192);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(again.dark, first.dark);
  // A repeated request costs no budget: the 192 samples are charged once, and the second call
  // shows up only as a cache hit.
  EXPECT_EQ(f.budget.samples, left);
  EXPECT_EQ(f.work.continuity_cache_hits, 1u);
  EXPECT_EQ(f.work.continuity_samples, 192u);
  // A request refused for budget is not stored.
  ex::AssociationBudget empty{0, 0};
  EXPECT_FALSE(ex::connected_density(f.view, f.t, a, b, f.work, &empty, cache, 0.25, 32).ok);
  // Only the first request is held. Had the refused one been stored, a later call with enough
  // budget would be answered with the failure.
  EXPECT_EQ(cache.size(), 1u);
}

// Every case runs on the 100-pixel-high quad, where a normal track must span 15 pixels: 0.2 to
// 0.35 stands and 0.2 to 0.34 does not. A read knocked out by a conflict both leaves the support
// count and cuts the track at its line.
TEST(Assembly, TracksConflictsAndSpans) {
  struct Case {
    std::string name;
    std::vector<ex::Observation> obs;
    // The final pass accepts a much shorter track, 1 pixel instead of 15, but only if one of its
    // reads is sharp.
    bool final_pass;
    size_t detections;
    uint64_t support;  // of the first detection
    uint64_t conflicts;
  };
  // In the overlap case both intervals are 0.625 long and share 0.125 to 0.625, so the overlap is
  // 0.5 / 0.625 = 0.8 and a link needs more than that. A block on a read's own line counts as a
  // conflict; a block on a line of its own stops the track without being counted.
  const std::vector<Case> cases{
      {"three connected lines", {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)}, false, 1,
       3, 0},
      {"conflict on one line drops both",
       {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA), read(0.5, 0.15, 0.95, kB)},
       false, 1, 2, 1},
      {"a knocked-out pair stops the track like a block",
       {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), read(0.35, 0.15, 0.95, kB), read(0.5, 0.1, 0.9, kA)},
       false, 0, 0, 1},
      {"blocked line stops the track",
       {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), block(0.35, 0.5, 0.6), read(0.5, 0.1, 0.9, kA)}, false, 0,
       0, 1},
      {"a block between two lines stops the track", {read(0.2, 0.1, 0.9, kA), block(0.35, 0.5, 0.6), read(0.5, 0.1, 0.9, kA)},
       false, 0, 0, 0},
      {"without it the lines join", {read(0.2, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)}, false, 1, 2, 0},
      {"0.2 and 0.35 span enough", {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA)}, false, 1, 2, 0},
      {"0.2 and 0.34 do not", {read(0.2, 0.1, 0.9, kA), read(0.34, 0.1, 0.9, kA)}, false, 0, 0, 0},
      {"final pass: a sharp read spans 1 pixel",
       {read(0.5, 0.1, 0.9, kA, 0.05f, 0.1f), read(0.51, 0.1, 0.9, kA)}, true, 1, 2, 0},
      {"final pass: 0.01 without a sharp read is short", {read(0.5, 0.1, 0.9, kA), read(0.51, 0.1, 0.9, kA)}, true, 0,
       0, 0},
      {"three short-quiet reads are weak",
       {read(0.2, 0.1, 0.9, kA, 0.1f, 0.1f, 1), read(0.35, 0.1, 0.9, kA, 0.1f, 0.1f, 1),
        read(0.5, 0.1, 0.9, kA, 0.1f, 0.1f, 1)},
       false, 0, 0, 0},
      {"four are not",
       {read(0.2, 0.1, 0.9, kA, 0.1f, 0.1f, 1), read(0.35, 0.1, 0.9, kA, 0.1f, 0.1f, 1),
        read(0.5, 0.1, 0.9, kA, 0.1f, 0.1f, 1), read(0.65, 0.1, 0.9, kA, 0.1f, 0.1f, 1)},
       false, 1, 4, 0},
      {"overlap of exactly 0.8 does not link", {read(0.2, 0.0, 0.625, kA), read(0.35, 0.125, 0.75, kA)}, false, 0, 0,
       0},
      {"other digits on the next line end the track",
       {read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kB), read(0.5, 0.1, 0.9, kA)}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    const auto d = f.run(c.obs, c.final_pass);
    // The assertion ends the whole test on a wrong count, so the first detection is looked at only
    // after the count is known to be right.
    ASSERT_EQ(d.size(), c.detections) << c.name;
    EXPECT_EQ(f.work.conflicts, c.conflicts) << c.name;
    if (!d.empty()) {
      EXPECT_EQ(d[0].support, c.support) << c.name;
      EXPECT_EQ(d[0].axis, 0u) << c.name;
      EXPECT_EQ(d[0].digits, kA) << c.name;
    }
    // No case may run out of budget; otherwise an empty result could come from truncation instead
    // of the rule under test.
    EXPECT_EQ(f.work.association_truncated, 0u) << c.name;
  }
}

TEST(Assembly, PolygonAndDuplicates) {
  {
    Fixture f;
    const auto d = f.run({read(0.2, 0.1, 0.8, kA), read(0.35, 0.12, 0.82, kA), read(0.5, 0.14, 0.84, kA)});
    ASSERT_EQ(d.size(), 1u);
    // The corners run from the start to the end of the first line, then from the end to the start
    // of the last. The middle read lies on the straight sides (0.12 is halfway between 0.1 and
    // 0.14), so it adds no corner.
    const Quad expected{px(f.t, 0.1, 0.2), px(f.t, 0.8, 0.2), px(f.t, 0.84, 0.5), px(f.t, 0.14, 0.5)};
    for (size_t i = 0; i < 4; ++i) {
      // Exact equality holds because the expected corners come from the same projection; a polygon
      // computed by another route could differ in the last bits.
      EXPECT_EQ(d[0].polygon[i].x, expected[i].x) << i;
      EXPECT_EQ(d[0].polygon[i].y, expected[i].y) << i;
    }
  }
  // Duplicates on the first line: the normal-quiet read, then the cheaper one, stays.
  struct Case {
    std::string name;
    ex::Observation x, y;
    double kept_start;
  };
  const std::vector<Case> cases{
      {"short quiet loses", read(0.2, 0.10, 0.9, kA, 0.01f, 0.1f, 1), read(0.2, 0.12, 0.9, kA, 0.2f, 0.1f, 0), 0.12},
      {"short quiet loses (other order)", read(0.2, 0.12, 0.9, kA, 0.2f, 0.1f, 0),
       read(0.2, 0.10, 0.9, kA, 0.01f, 0.1f, 1), 0.12},
      {"lower cost wins", read(0.2, 0.10, 0.9, kA, 0.2f), read(0.2, 0.12, 0.9, kA, 0.1f), 0.12},
      {"equal cost keeps the first", read(0.2, 0.10, 0.9, kA, 0.1f), read(0.2, 0.12, 0.9, kA, 0.1f), 0.10},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Both duplicates share position 0.2 and the same digits, so one is dropped without a
    // conflict, and the support is 3 rather than 4.
    const auto d = f.run({c.x, c.y, read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)});
    ASSERT_EQ(d.size(), 1u) << c.name;
    EXPECT_EQ(d[0].support, 3u) << c.name;
    // The first corner shows which duplicate stayed: a start of 0.10 projects to x = 40 and 0.12
    // to x = 48.
    EXPECT_EQ(d[0].polygon[0].x, px(f.t, c.kept_start, 0.2).x) << c.name;
    EXPECT_EQ(f.work.conflicts, 0u) << c.name;
  }
}

TEST(Assembly, BudgetExhaustionAndPlainAssembly) {
  {
    Fixture f;
    // Two separate reads on one line must be checked against each other. With no checks left, the
    // assembly gives up before any group exists.
    f.budget = {0, 1000};
    EXPECT_TRUE(f.run({read(0.5, 0.1, 0.5, kA), read(0.5, 0.6, 0.9, kA)}).empty());
    EXPECT_EQ(f.work.association_truncated, 1u);
    EXPECT_EQ(f.work.association_checks, 0u);
  }
  {
    // Checks for the line tests but not for linking: the groups made so far are finalised.
    Fixture f;
    // The two lines take one check each, and linking them takes a third. The groups left after
    // truncation hold one read each, which is too short a span to be a detection.
    f.budget = {2, 1000000};
    EXPECT_TRUE(f.run({read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA)}).empty());
    EXPECT_EQ(f.work.association_truncated, 1u);
    EXPECT_EQ(f.work.association_checks, 2u);
    // One more check links them.
    Fixture g;
    g.budget = {3, 1000000};
    EXPECT_EQ(g.run({read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA)}).size(), 1u);
    EXPECT_EQ(g.work.association_truncated, 0u);
  }
  {
    Fixture f;
    const std::vector<ex::Observation> aba{read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kB), read(0.5, 0.1, 0.9, kA)};
    // The plain entry point takes no budget but must keep the same rule: other digits on the
    // middle line split the track.
    EXPECT_TRUE(ex::assemble(f.view, f.t, aba, f.work).empty());
    const std::vector<ex::Observation> aaa{read(0.2, 0.1, 0.9, kA), read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)};
    const auto d = ex::assemble(f.view, f.t, aaa, f.work);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].support, 3u);
  }
}

TEST(Assembly, StrongReadAnchor) {
  {
    Fixture f;
    // With the anchor switch on, one strong read with normal quiet zones stands alone, as a box 1
    // pixel high around its line. Without the switch, or with a short quiet zone, the same read
    // gives nothing.
    const auto d = f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f)}, false, true);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].support, 1u);
    EXPECT_NEAR(d[0].polygon[3].y - d[0].polygon[0].y, 1.0, 1e-9);
    EXPECT_TRUE(f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f)}, false, false).empty());
    EXPECT_TRUE(f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f, 1)}, false, true).empty());
  }
  {
    Fixture f;
    // The rival with other digits is 1.5 pixels away, close enough to contradict the anchor, so
    // neither read survives. Together with the 2.5-pixel case below, this brackets the reach of
    // the test.
    const auto d = f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f), read(0.515, 0.11, 0.9, kB)}, false, true);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(f.work.conflicts, 1u);
  }
  {
    // A track too short to stand is rescued by its strongest read alone.
    Fixture f;
    const auto d = f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f), read(0.52, 0.1, 0.9, kA)}, false, true);
    ASSERT_EQ(d.size(), 1u);
    // The support is 1 and the height 1 pixel, not 2: the anchor replaces the short track and does
    // not inherit its second read.
    EXPECT_EQ(d[0].support, 1u);
    EXPECT_NEAR(d[0].polygon[3].y - d[0].polygon[0].y, 1.0, 1e-9);
  }
  {
    // 2.5 pixels across is out of reach.
    Fixture f;
    EXPECT_EQ(f.run({read(0.5, 0.1, 0.9, kA, 0.05f, 0.2f), read(0.525, 0.11, 0.9, kB)}, false, true).size(), 1u);
  }
}

TEST(InvalidConsensus, BlocksOnlyWellSpacedAgreement) {
  // The weighted sum of the first twelve digits of `kA` is 89, so its check digit is 1. `kX` ends
  // in 2 and is wrong in that digit alone; the modulo keeps the value a single digit for any code.
  const std::array<uint8_t, 13> kX = [] {
    auto d = kA;
    d[12] = uint8_t((d[12] + 1) % 10);
    return d;
  }();
  {
    // One invalid read blocks nothing and leaves the assembly.
    Fixture f;
    const auto d =
        f.run({read(0.2, 0.1, 0.9, kA), invalid(0.35, 0.1, 0.9, kX), read(0.35, 0.1, 0.9, kA), read(0.5, 0.1, 0.9, kA)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].support, 3u);
    EXPECT_EQ(f.work.invalid_consensus_blocks, 0u);
  }
  {
    Fixture f;
    const auto d = f.run({invalid(0.2, 0.1, 0.9, kX), invalid(0.35, 0.1, 0.9, kX), invalid(0.5, 0.1, 0.9, kX),
                          read(0.35, 0.12, 0.88, kA)});
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(f.work.invalid_consensus_blocks, 3u);
    EXPECT_EQ(f.work.conflicts, 1u);
  }
  {
    // Lines 0.75 pixel apart are not spaced.
    Fixture f;
    // The quad is only 5 pixels high, so a step of 0.15 is 0.75 pixel. Neighbouring lines this
    // close see nearly the same pixels and are not independent evidence.
    f.t = transform_of(rect(0, 50, 400, 55));
    f.run({invalid(0.2, 0.1, 0.9, kX), invalid(0.35, 0.1, 0.9, kX), invalid(0.5, 0.1, 0.9, kX),
           read(0.35, 0.12, 0.88, kA)});
    EXPECT_EQ(f.work.invalid_consensus_blocks, 0u);
    EXPECT_EQ(f.work.conflicts, 0u);
  }
  {
    // The read on 0.35 ends 1e-5 pixel outside the polygon of the other three.
    Fixture f;
    f.run({invalid(0.2, 0.1, 0.9, kX), invalid(0.35, 0.1, 0.9 + 1e-5 / 400.0, kX), invalid(0.5, 0.1, 0.9, kX),
           invalid(0.65, 0.1, 0.9, kX)});
    // The other three still agree and become blocks; the read that sticks out is left out of the
    // count instead of spoiling the consensus.
    EXPECT_EQ(f.work.invalid_consensus_blocks, 3u);
  }
  {
    Fixture f;
    // Forming the consensus also costs checks. Without any, no invalid read may be turned into a
    // block, and the truncation is reported.
    f.budget = {0, 1000000};
    const auto d = f.run({invalid(0.2, 0.1, 0.9, kX), invalid(0.35, 0.1, 0.9, kX), invalid(0.5, 0.1, 0.9, kX),
                          read(0.2, 0.1, 0.9, kA)});
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(f.work.invalid_consensus_blocks, 0u);
    EXPECT_EQ(f.work.association_truncated, 1u);
  }
}

namespace {

// Renders module rows stacked top to bottom (40 module rows each, 10 between), one
// quiet-zoned canvas; returns the image and the quad of the whole stack's bar field.
struct Stack {
  Image image;
  Quad field;
};

// `rows` must not be empty, and each row is placed in a frame 95 modules wide. The field covers
// the whole stack, gaps included, so one pass over it meets every symbol.
Stack render_stack(const std::vector<std::vector<uint8_t>>& rows, double module_px, double degrees,
                   double blur_modules, double noise, uint32_t seed, double tilt = 0.0) {
  const int height = 40, gap = 10;
  const int total = int(rows.size()) * height + (int(rows.size()) - 1) * gap;
  // The canvas is square and sized from width and height together, so a rotated stack still fits.
  // One row at 3 pixels per module gives (135 + 40) × 3 + 40 = 565 pixels a side.
  const uint32_t w = uint32_t(std::ceil((135.0 + total) * module_px)) + 40;
  const uint32_t h = w;
  dravik_test::Canvas canvas(w, h, 225.0f);
  const double cx = w / 2.0, cy = h / 2.0;
  // The stack's module frame (u across the bars, v along them) placed and rotated.
  dravik_test::Homography frame = dravik_test::Homography::placed(95, total, module_px, degrees, cx, cy);
  if (tilt != 0.0) {
    // The right edge shrinks about its own midpoint by half the sine of the tilt: 10 degrees gives
    // k = 0.087, so the edge keeps about 91% of its length and the bars narrow in perspective.
    const double k = std::sin(tilt * M_PI / 180.0) * 0.5;
    const auto corners = dravik_test::rendered_corners(dravik_test::ModuleMatrix::from_row(rows[0], total), frame);
    // Pull the right edge in by the tilt.
    auto q = corners;
    const double mx = (corners[1][0] + corners[2][0]) / 2.0, my = (corners[1][1] + corners[2][1]) / 2.0;
    for (int i : {1, 2}) {
      q[i][0] = mx + (corners[i][0] - mx) * (1.0 - k);
      q[i][1] = my + (corners[i][1] - my) * (1.0 - k);
    }
    frame = dravik_test::Homography::rect_to_quad(95, total, q);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto matrix = dravik_test::ModuleMatrix::from_row(rows[r], height);
    dravik_test::Homography hm = frame;
    // Shift the row down by its offset in module units: compose frame with a translation.
    const double dv = double(r) * (height + gap);
    const auto& f = frame.h;
    // Replacing v by v + dv changes only the last column of the matrix, to the second column times
    // dv plus the old last column. The second row starts at dv = 50 and shares the perspective of
    // the first.
    hm.h = {f[0], f[1], f[1] * dv + f[2], f[3], f[4], f[4] * dv + f[5], f[6], f[7], f[7] * dv + f[8]};
    dravik_test::RenderStyle style;
    style.quiet_zone = 15;
    if (r > 0) style.quiet_zone = 0;
    dravik_test::render(canvas, matrix, hm, style);
  }
  // Blur is given in modules and scaled to pixels. It comes before the noise, since the other
  // order would smooth the noise away.
  if (blur_modules > 0.0) dravik_test::gaussian_blur(canvas, blur_modules * module_px);
  if (noise > 0.0) dravik_test::add_noise(canvas, noise, seed);
  Stack s;
  s.image = dravik_test::to_image(canvas, 1);
  const auto c = dravik_test::rendered_corners(dravik_test::ModuleMatrix::from_row(rows[0], total), frame);
  for (int i = 0; i < 4; ++i) s.field[i] = {c[i][0], c[i][1]};
  return s;
}

bool inside_widened(const Quad& field, double module_px, Point p) {
  // Inside the convex field grown by one module on every side.
  const double orientation = (field[1].x - field[0].x) * (field[2].y - field[0].y) -
                             (field[1].y - field[0].y) * (field[2].x - field[0].x);
  for (size_t k = 0; k < 4; ++k) {
    const Point a = field[k], b = field[(k + 1) % 4];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // The cross product divided by the edge length is the signed distance in pixels from the
    // edge's line. With a module of 3 pixels, a point 2.5 outside passes and one 3.5 outside
    // fails. The edges must not have zero length.
    const double c = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len;
    if ((orientation > 0 ? c : -c) < -module_px) return false;
  }
  return true;
}

}  // namespace

TEST(InitialPassAssembly, RenderedSymbolsBecomeDetections) {
  const auto modules = dravik_test::ean13_modules(kCode);
  struct Case {
    double px, degrees, tilt, blur, noise;
  };
  const std::vector<Case> cases{{2, 0, 0, 0.3, 2}, {3, 8, 0, 0.5, 4}, {4, -8, 0, 0.4, 3},
                                {3, 0, 10, 0.3, 3}, {2.5, -5, 10, 0.5, 2}, {4, 8, 10, 0.2, 4}};
  // Each case gets its own fixed seed, 11 to 16, so the noise differs between cases but repeats
  // from run to run.
  uint32_t seed = 11;
  for (const Case& c : cases) {
    const Stack s = render_stack({modules}, c.px, c.degrees, c.blur, c.noise, seed++, c.tilt);
    ex::Experiment e;
    ex::AssociationBudget budget{200000, 2000000};
    const ex::Candidate cand = ex::initial_pass(e, view_of(s.image), s.field, 0, ex::kMultiFixed5, budget);
    const std::string name = std::to_string(c.px) + " px, " + std::to_string(c.degrees) + " deg, tilt " +
                             std::to_string(c.tilt);
    ASSERT_EQ(cand.detections.size(), 1u) << name;
    const ex::CandidateDetection& d = cand.detections[0];
    EXPECT_EQ(d.axis, 0u) << name;
    EXPECT_EQ(d.digits, kA) << name;
    EXPECT_GE(d.support, 4u) << name;
    // The reads may start or end slightly off the drawn edge under blur and tilt, so each corner
    // is allowed one module, here `c.px` pixels.
    for (const Point& p : d.polygon) EXPECT_TRUE(inside_widened(s.field, c.px, p)) << name << " " << p.x << "," << p.y;
  }
}

TEST(InitialPassAssembly, StackedSymbolsAndWrongCheckDigits) {
  {
    const Stack s = render_stack({dravik_test::ean13_modules(kCode), dravik_test::ean13_modules(kOtherCode)}, 3.0, 0,
                                 0.3, 2, 5);
    ex::Experiment e;
    ex::AssociationBudget budget{200000, 2000000};
    const ex::Candidate cand = ex::initial_pass(e, view_of(s.image), s.field, 0, ex::kMultiFixed5, budget);
    ASSERT_EQ(cand.detections.size(), 2u);
    // Unequal digits here, and membership of the two codes below, together prove one detection for
    // each symbol without fixing their order.
    EXPECT_NE(cand.detections[0].digits, cand.detections[1].digits);
    for (const auto& d : cand.detections) EXPECT_TRUE(d.digits == kA || d.digits == kB);
  }
  {
    auto d = kA;
    d[12] = uint8_t((d[12] + 1) % 10);
    // The digits are encoded as given, so the drawn symbol has clean bars and a wrong last digit.
    // Values above 0.5 become dark modules.
    const auto m = barcode_research_core::ean::encode(d);
    std::vector<uint8_t> row(95);
    for (size_t i = 0; i < 95; ++i) row[i] = m[i] > 0.5f ? 1 : 0;
    // No rotation, blur or noise is applied, so a missing detection can be put down to the check
    // digit and not to a poor image.
    const Stack s = render_stack({row}, 3.0, 0, 0.0, 0.0, 1);
    ex::Experiment e;
    ex::AssociationBudget budget{200000, 2000000};
    const ex::Candidate cand = ex::initial_pass(e, view_of(s.image), s.field, 0, ex::kMultiFixed5, budget);
    EXPECT_TRUE(cand.detections.empty());
    // An empty result alone could also mean that nothing was read. At least three blocks show that
    // the lines were decoded, agreed and were refused.
    EXPECT_GE(cand.work.invalid_consensus_blocks, 3u);
  }
}
