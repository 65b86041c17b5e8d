/*
 * Draws striped grey images and checks that two lines count as connected when the rows of samples
 * between them keep the same pattern, and that the facing edges of two quads are picked by
 * distance, angle, offset and length. A connectivity check samples rows through a cache and
 * charges them to a sample budget, so the tests compare the verdict with the counters, the budget
 * left and the cache contents. Budget, counters and cache carry over from call to call, so a case
 * that expects exact counts starts with fresh ones.
 */
#include "native-core/identity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/image.h"
#include "support/stripes_fixtures.h"

namespace id = barcode_research_core::identity;
namespace ex = barcode_research_core::experiment;
using barcode_research_core::Point;
using barcode_research_core::Quad;
using dravik_test::view_of;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Vertical stripes of irregular widths (a bar pattern along x), optionally with a blank
// band across them between rows band_top and band_bottom.
dravik_test::Image striped(uint32_t width, uint32_t height, uint32_t band_top = 0, uint32_t band_bottom = 0) {
  dravik_test::Image img = dravik_test::make_image(width, height, 1, 0, 230);
  const int widths[] = {3, 1, 2, 4, 1, 1, 3, 2, 1, 5, 2, 1};
  uint32_t x = 0;
  for (size_t k = 0; x < width; ++k) {
    // The widths repeat after twelve entries, an even number, so dark and light keep alternating
    // across the repeat. Doubled, the first stripes are x 0 to 5 dark, 6 to 7 light and 8 to 11
    // dark.
    const uint32_t w = widths[k % 12] * 2;
    if (k % 2 == 0) {
      for (uint32_t xx = x; xx < std::min(width, x + w); ++xx)
        for (uint32_t y = 0; y < height; ++y) img.at(xx, y) = 25;
    }
    x += w;
  }
  // The band is half-open: 58 and 62 blank rows 58 to 61, and the defaults 0 and 0 blank none.
  for (uint32_t y = band_top; y < band_bottom; ++y)
    for (uint32_t xx = 0; xx < width; ++xx) img.at(xx, y) = 230;
  return img;
}

id::Line row_at(double y, double x0 = 10.0, double x1 = 190.0) { return id::Line{Point{x0, y}, Point{x1, y}}; }

// The unlimited budget lets a case lower only the limit it is about. A second run on the same
// object sees the rows cached by the first.
struct Check {
  id::BudgetPair budget{kMax, kMax};
  ex::WorkCounters work;
  id::IdentityCache cache;
  bool run(const dravik_test::Image& img, const id::Line& a, const id::Line& b) {
    return id::connected_cached(view_of(img), a, b, budget, work, cache);
  }
};

Quad rect(double x0, double y0, double x1, double y1) { return Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// Turns the quad about the mean of its corners and keeps the corner order, so an edge has the same
// index before and after.
Quad rotated(const Quad& q, double degrees) {
  const double r = degrees * M_PI / 180.0;
  Point c{0, 0};
  for (const Point& p : q) c = {c.x + p.x / 4.0, c.y + p.y / 4.0};
  Quad out;
  for (size_t i = 0; i < 4; ++i) {
    const double dx = q[i].x - c.x, dy = q[i].y - c.y;
    out[i] = {c.x + dx * std::cos(r) - dy * std::sin(r), c.y + dx * std::sin(r) + dy * std::cos(r)};
  }
  return out;
}

// Start and end are compared separately, so a line with swapped ends fails.
void expect_line(const id::Line& l, Point s, Point e) {
  EXPECT_DOUBLE_EQ(l.start.x, s.x);
  EXPECT_DOUBLE_EQ(l.start.y, s.y);
  EXPECT_DOUBLE_EQ(l.end.x, e.x);
  EXPECT_DOUBLE_EQ(l.end.y, e.y);
}

}  // namespace

TEST(Identity, ConnectedOnStripes) {
  const auto img = striped(200, 400);
  {
    // Two identical lines: one sampling, one hit.
    Check c;
    EXPECT_TRUE(c.run(img, row_at(50), row_at(50)));
    EXPECT_EQ(c.work.continuity_samples, 96u);
    EXPECT_EQ(c.cache.hits, 1u);
    EXPECT_EQ(c.work.association_truncated, 0u);
  }
  {
    // 20 px along the stripes: 40 steps, every interpolated row correlates.
    Check c;
    EXPECT_TRUE(c.run(img, row_at(50), row_at(70)));
    // Both end rows count: 40 steps make 41 rows of 96 samples, 3,936 in all.
    EXPECT_EQ(c.work.continuity_samples, 41u * 96u);
    EXPECT_EQ(c.budget.samples_left, kMax - 41u * 96u);
  }
  {
    // A line whose last sample leaves the image.
    Check c;
    EXPECT_FALSE(c.run(img, row_at(50, 10, 201), row_at(50, 10, 201)));
    EXPECT_EQ(c.work.continuity_samples, 95u);
  }
  {
    // A uniform area.
    const auto flat = dravik_test::make_image(200, 400, 1, 0, 128);
    Check c;
    // A uniform row has no variation to correlate, so even two identical ones do not connect.
    EXPECT_FALSE(c.run(flat, row_at(50), row_at(60)));
  }
  {
    // A blank band between the lines breaks the pattern.
    const auto banded = striped(200, 400, 58, 62);
    Check c;
    // Rows 50 and 70 lie outside the band and match each other; only the rows in between can give
    // the break away.
    EXPECT_FALSE(c.run(banded, row_at(50), row_at(70)));
  }
}

TEST(Identity, BudgetRefusals) {
  const auto img = striped(200, 400);
  {
    Check c;
    // One sample short of a single row. The refusal comes before any sampling, so nothing is
    // counted, charged or cached.
    c.budget.samples_left = 95;
    EXPECT_FALSE(c.run(img, row_at(50), row_at(50)));
    EXPECT_EQ(c.work.association_truncated, 1u);
    EXPECT_TRUE(c.cache.rows.empty());
    EXPECT_EQ(c.work.continuity_samples, 0u);
    EXPECT_EQ(c.budget.samples_left, 95u);
  }
  {
    // 300 px apart: 600 steps need 601 x 96 = 57,696 samples.
    Check c;
    c.budget.samples_left = 50'000;
    // The whole cost is checked up front: not even the two end rows are sampled, although the
    // budget would cover them.
    EXPECT_FALSE(c.run(img, row_at(50), row_at(350)));
    EXPECT_EQ(c.work.continuity_capped_links, 1u);
    EXPECT_EQ(c.work.association_truncated, 1u);
    EXPECT_EQ(c.work.continuity_samples, 0u);
    EXPECT_EQ(c.budget.samples_left, 50'000u);
  }
  {
    // Non-finite lines: n saturates to 0, rows are invalid, nothing fails.
    Check c;
    const double nan = std::nan("");
    EXPECT_FALSE(c.run(img, id::Line{{nan, 0}, {nan, 1}}, row_at(50)));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(c.run(img, id::Line{{inf, 0}, {1, 1}}, row_at(50)));
  }
}

TEST(Identity, RowCache) {
  const auto img = striped(200, 100);
  Check c;
  const id::Row first = id::cached_row(view_of(img), row_at(20), c.budget, c.work, c.cache);
  const id::Row second = id::cached_row(view_of(img), row_at(20), c.budget, c.work, c.cache);
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.values, second.values);
  EXPECT_EQ(c.work.continuity_samples, 96u);
  EXPECT_EQ(c.cache.hits, 1u);
  // A row is shifted to mean 0 and scaled to length 1, so the dot product of two rows is their
  // correlation.
  double norm = 0.0, sum = 0.0;
  for (double v : first.values) {
    norm += v * v;
    sum += v;
  }
  EXPECT_NEAR(norm, 1.0, 1e-12);
  EXPECT_NEAR(sum, 0.0, 1e-12);

  // Dense rows: 1920 charged, five per sample counted; invalid rows are cached too.
  id::BudgetPair budget{kMax, 10'000};
  ex::WorkCounters work;
  EXPECT_TRUE(id::cached_dense_row(view_of(img), row_at(30), budget, work, c.cache).valid);
  // A dense row has 384 samples at a cost of five each, 1,920 in all, which leaves 8,080 of the
  // 10,000.
  EXPECT_EQ(budget.samples_left, 10'000u - 1920u);
  EXPECT_EQ(work.continuity_samples, 5u * 384u);
  EXPECT_FALSE(id::cached_dense_row(view_of(img), row_at(30, 10, 250), budget, work, c.cache).valid);
  EXPECT_EQ(c.cache.dense_rows.size(), 2u);
  // One below the price of a dense row. Unlike the row that left the image, a row refused for
  // budget is not cached, so the map stays at two entries.
  budget.samples_left = 1919;
  EXPECT_FALSE(id::cached_dense_row(view_of(img), row_at(40), budget, work, c.cache).valid);
  EXPECT_EQ(work.association_truncated, 1u);
  EXPECT_EQ(c.cache.dense_rows.size(), 2u);

  // A full map stops storing.
  id::IdentityCache full;
  for (int k = 0; k < 300; ++k) id::cached_row(view_of(img), row_at(10 + 0.1 * k), c.budget, c.work, full);
  EXPECT_EQ(full.rows.size(), id::kCacheEntries);
}

TEST(Identity, GapEdges) {
  const Quad upper = rect(0, 0, 100, 20);
  {
    const auto e = id::gap_edges(upper, rect(0, 30, 100, 50));
    ASSERT_TRUE(e.found);
    // The quad stores its bottom edge from right to left, corner 2 to corner 3. The result runs
    // from corner 3 to corner 2, in the same direction as the lower quad's top edge.
    expect_line(e.a, upper[3], upper[2]);
    expect_line(e.b, {0, 30}, {100, 30});
  }
  // Each case spoils one property of the pair accepted above. The 16 degree case and the accepted
  // 14 degree one below bracket the angle limit.
  struct Case {
    const char* name;
    Quad lower;
  } none[] = {
      {"80 px apart", rect(0, 100, 100, 120)},
      {"rotated 16 degrees", rotated(rect(0, 30, 100, 50), 16.0)},
      {"shifted 6 px along", rect(6, 30, 106, 50)},
      {"too short", rect(0, 30, 70, 50)},
      {"not finite", Quad{{{0, 30}, {NAN, 30}, {NAN, 50}, {0, 50}}}},
  };
  for (const Case& c : none) EXPECT_FALSE(id::gap_edges(upper, c.lower).found) << c.name;
  EXPECT_TRUE(id::gap_edges(upper, rotated(rect(0, 30, 100, 50), 14.0)).found);

  // 0.4 px apart: the facing edges are too close, a pair of like edges 20.4 px apart wins.
  const auto e = id::gap_edges(upper, rect(0, 20.4, 100, 40.4));
  ASSERT_TRUE(e.found);
  // The two top edges, y 0 and 20.4, are expected. The two bottom edges, y 20 and 40.4, are
  // equally far apart up to rounding, so this also pins which like pair is returned.
  expect_line(e.a, upper[0], upper[1]);
  expect_line(e.b, {0, 20.4}, {100, 20.4});

  // A reversed lower edge is oriented like the upper one.
  const Quad flipped{{{100, 30}, {0, 30}, {0, 50}, {100, 50}}};
  const auto f = id::gap_edges(upper, flipped);
  ASSERT_TRUE(f.found);
  expect_line(f.b, {0, 30}, {100, 30});
}
