// Aztec bullseye centres: the row scan and its cross confirmations on drawn bullseyes,
// the merge of hits in the index, the merge of the two confirmations and the ring test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "multiformat/aztec_detect/centers.h"
#include "multiformat/row_threshold.h"

namespace {

namespace ad = barcode_multiformat::aztec_detect;

struct Binary {
  uint64_t width = 0, height = 0;
  std::vector<uint8_t> px;
  Binary(uint64_t w, uint64_t h) : width(w), height(h), px(w * h, 0) {}
};

// A bullseye of `rings` rings (ring d dark when even) with module m pixels, its
// centre module's top-left pixel at (x0, y0).
void draw_bullseye(Binary& b, int64_t x0, int64_t y0, int64_t m, int rings) {
  for (int64_t dy = -rings; dy <= rings; ++dy)
    for (int64_t dx = -rings; dx <= rings; ++dx) {
      const bool dark = std::max(std::abs(dx), std::abs(dy)) % 2 == 0;
      for (int64_t py = 0; py < m; ++py)
        for (int64_t px = 0; px < m; ++px) {
          const int64_t x = x0 + dx * m + px, y = y0 + dy * m + py;
          if (x >= 0 && y >= 0 && x < int64_t(b.width) && y < int64_t(b.height)) b.px[y * b.width + x] = dark;
        }
    }
}

TEST(AztecCentres, PerfectBullseyeOfThreePixelModules) {
  // 9 × 9 modules of 3 px fill the frame: each centre row has exactly nine runs, so one
  // window (runs 1 … 7) per row; the three rows through the centre module merge.
  Binary b(27, 27);
  draw_bullseye(b, 12, 12, 3, 4);
  const auto v = ad::cross(b.px, b.width, b.height, 13, 3.0f, 13, true);
  ASSERT_TRUE(v.found);
  EXPECT_FLOAT_EQ(v.centre, 13.5f);
  EXPECT_FLOAT_EQ(v.module, 3.0f);
  const auto centres = ad::centers_with_rows(b.px, b.width, b.height, nullptr);
  ASSERT_EQ(centres.size(), 1u);
  EXPECT_EQ(centres[0].count, 3u);
  EXPECT_FLOAT_EQ(centres[0].x, 13.5f);
  EXPECT_FLOAT_EQ(centres[0].y, 13.5f);
  EXPECT_FLOAT_EQ(centres[0].module, 3.0f);

  // The same bullseye among clutter, and with the frame's row cache.
  Binary big(200, 120);
  for (uint64_t y = 10; y < 110; ++y)
    for (uint64_t x = 0; x < 200; ++x) big.px[y * big.width + x] = (x < 40 && y < 50) || (x > 160 && y % 20 < 7);
  draw_bullseye(big, 100, 60, 3, 5);
  const auto found = ad::centers_with_rows(big.px, big.width, big.height, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FLOAT_EQ(found[0].x, 101.5f);
  EXPECT_FLOAT_EQ(found[0].y, 61.5f);
  barcode_multiformat::binarization::RunCache cache;
  std::vector<std::vector<uint32_t>> lists;
  for (uint64_t y = 0; y < big.height; y += 2) {
    std::vector<uint64_t> o;
    barcode_multiformat::transition_offsets_into(std::span(big.px).subspan(y * big.width, big.width), o);
    lists.emplace_back(o.begin(), o.end());
  }
  for (size_t k = 0; k < lists.size(); ++k) cache.rows.push_back({lists[k], 2 * k});
  const auto cached = ad::centers_with_rows(big.px, big.width, big.height, &cache);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].count, found[0].count);
  EXPECT_FLOAT_EQ(cached[0].x, 101.5f);
}

TEST(AztecCentres, CrossRunLimits) {
  // A one-pixel-wide column: light, dark, light, dark centre, light, dark, light runs
  // of 3 px between dark borders, with the centre run of `centre` px.
  const auto column = [](uint64_t centre, uint64_t outer) {
    std::vector<uint8_t> v;
    const auto run = [&](uint64_t n, uint8_t d) {
      for (uint64_t i = 0; i < n; ++i) v.push_back(d);
    };
    run(2, 1), run(outer, 0), run(3, 1), run(3, 0), run(centre, 1), run(3, 0), run(3, 1), run(outer, 0), run(2, 1);
    return v;
  };
  {
    const auto c = column(3, 3);
    const auto r = ad::cross(c, 1, c.size(), 0, 1.0f, 2 + 3 + 3 + 3 + 1, true);  // limit ceil(2.9) = 3
    EXPECT_TRUE(r.found);
    EXPECT_FLOAT_EQ(r.module, 3.0f);
  }
  {
    const auto c = column(4, 3);
    EXPECT_FALSE(ad::cross(c, 1, c.size(), 0, 1.0f, 12, true).found);
    EXPECT_TRUE(ad::cross(c, 1, c.size(), 0, 1.3f, 12, true).found);  // ceil(3.77) = 4
  }
  {
    // A light start pixel, and an outer ring cut by the border.
    const auto c = column(3, 3);
    EXPECT_FALSE(ad::cross(c, 1, c.size(), 0, 1.0f, 9, true).found);
    const std::vector<uint8_t> cut(c.begin() + 5, c.end());
    EXPECT_FALSE(ad::cross(cut, 1, cut.size(), 0, 1.0f, 7, true).found);
    EXPECT_FALSE(ad::cross(c, 1, c.size(), 1, 1.0f, 12, true).found);  // column outside
  }
  {
    // Runs far from their mean fail even within the limit.
    const auto c = column(1, 6);
    EXPECT_FALSE(ad::cross(c, 1, c.size(), 0, 2.0f, 2 + 6 + 3 + 3, true).found);
  }
}

TEST(AztecCentres, IndexMergesIntoTheLowestIndex) {
  ad::center_index::Index index(100, 100);
  index.insert(10.0f, 10.0f, 2.0f, 5.0f);
  index.insert(18.0f, 10.0f, 2.0f, 5.0f);  // 8 px away: a second centre
  ASSERT_EQ(index.centres().size(), 2u);
  // Within reach of both, closer to the second: merges into the first.
  index.insert(14.5f, 10.0f, 4.0f, 5.0f);
  ASSERT_EQ(index.centres().size(), 2u);
  EXPECT_EQ(index.centres()[0].count, 2u);
  EXPECT_FLOAT_EQ(index.centres()[0].x, 12.25f);
  EXPECT_FLOAT_EQ(index.centres()[0].module, 3.0f);
  EXPECT_EQ(index.centres()[1].count, 1u);
  // A centre that moves into the next cell is still found there.
  ad::center_index::Index moving(100, 100);
  moving.insert(30.0f, 5.0f, 1.0f, 6.0f);
  moving.insert(35.0f, 5.0f, 1.0f, 6.0f);  // mean 32.5: cell 1
  moving.insert(37.0f, 5.0f, 1.0f, 6.0f);
  ASSERT_EQ(moving.centres().size(), 1u);
  EXPECT_EQ(moving.centres()[0].count, 3u);
  // Empty and huge frames still have a cell; hits outside the frame clamp to the edge cells.
  ad::center_index::Index empty(0, 0);
  empty.insert(-5.0f, 1e30f, 1.0f, 2.0f);
  empty.insert(NAN, 3.0f, 1.0f, 2.0f);
  EXPECT_EQ(empty.centres().size(), 2u);
}

TEST(AztecCentres, RowConfirmationsRepeatingAColumnCentreAreDropped) {
  const std::vector<ad::BullseyeCentre> a = {{3, 50.0f, 50.0f, 4.0f}};
  struct Case {
    float dx, module;
    size_t merged;
  };
  const Case cases[] = {
      {0.19f * 4.0f, 4.0f, 1},   // within 0.2 module, same module: dropped
      {0.25f * 4.0f, 4.0f, 2},   // 0.25 module: kept
      {0.0f, 4.3f, 2},           // module 7.5 % off: kept
      {0.0f, 4.1f, 1},
  };
  for (const Case& c : cases) {
    const std::vector<ad::BullseyeCentre> b = {{1, 50.0f + c.dx, 50.0f, c.module}};
    EXPECT_EQ(ad::merge_centres(a, b, 100, 100).size(), c.merged) << c.dx << " " << c.module;
  }
  // A row centre can also repeat an earlier row centre.
  const std::vector<ad::BullseyeCentre> twice = {{1, 10.0f, 10.0f, 4.0f}, {1, 10.1f, 10.0f, 4.0f}};
  EXPECT_EQ(ad::merge_centres({}, twice, 100, 100).size(), 1u);
}

TEST(AztecCentres, RingTestNeedsRoomOnEveryDiagonal) {
  Binary b(60, 60);
  draw_bullseye(b, 30, 30, 3, 4);
  EXPECT_TRUE(ad::has_oblique_rings(b.px, b.width, b.height, {1, 31.5f, 31.5f, 3.0f}, 3));
  // A centre 3 px from the left edge: the walks to the left leave the frame first.
  Binary edge(60, 60);
  draw_bullseye(edge, 2, 30, 3, 4);
  EXPECT_FALSE(ad::has_oblique_rings(edge.px, edge.width, edge.height, {1, 3.5f, 31.5f, 3.0f}, 3));
  const auto centres = ad::centers_with_rows(edge.px, edge.width, edge.height, nullptr);
  EXPECT_TRUE(centres.empty());
  // A uniform area has no changes.
  EXPECT_FALSE(ad::has_oblique_rings(std::vector<uint8_t>(3600, 1), 60, 60, {1, 30.0f, 30.0f, 3.0f}, 3));
  EXPECT_FALSE(ad::has_oblique_rings(b.px, b.width, b.height, {1, NAN, 30.0f, 3.0f}, 3));
}

TEST(AztecCentres, HostileImages) {
  EXPECT_TRUE(ad::centers_with_rows({}, 0, 0, nullptr).empty());
  EXPECT_TRUE(ad::centers_with_rows(std::vector<uint8_t>(10), 100, 100, nullptr).empty());
  std::vector<uint8_t> stripes(64 * 64);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 64) / 2 % 2;
  EXPECT_TRUE(ad::centers_with_rows(stripes, 64, 64, nullptr).empty());
}

TEST(AztecCentres, MergingWorkRunsOutOnCheckerboards) {
  // A 1-pixel checkerboard confirms a hit at every other pixel of every row, each a centre
  // of its own: the scan stops where the merging work allowed runs out, and says so. A
  // frame of bullseyes is scanned alike with and without an allowance that suffices, and
  // the work list of offsets left with the caller serves the next image.
  Binary board(256, 256);
  for (uint64_t y = 0; y < board.height; ++y)
    for (uint64_t x = 0; x < board.width; ++x) board.px[y * board.width + x] = (x + y) % 2;
  ad::RowScan scan{20000, false, {}};
  ad::centers_with_rows(board.px, board.width, board.height, nullptr, &scan);
  EXPECT_TRUE(scan.exhausted);
  EXPECT_EQ(scan.merge_work_left, 0u);

  Binary b(200, 120);
  draw_bullseye(b, 50, 60, 4, 4);
  draw_bullseye(b, 140, 50, 3, 5);
  const auto unbounded = ad::centers_with_rows(b.px, b.width, b.height, nullptr);
  ASSERT_EQ(unbounded.size(), 2u);
  ad::RowScan ample{1'000'000, false, {}};
  const auto bounded = ad::centers_with_rows(b.px, b.width, b.height, nullptr, &ample);
  EXPECT_FALSE(ample.exhausted);
  EXPECT_LT(ample.merge_work_left, 1'000'000u);
  ASSERT_EQ(bounded.size(), unbounded.size());
  for (size_t i = 0; i < bounded.size(); ++i) {
    EXPECT_EQ(bounded[i].count, unbounded[i].count);
    EXPECT_EQ(bounded[i].x, unbounded[i].x);
    EXPECT_EQ(bounded[i].y, unbounded[i].y);
    EXPECT_EQ(bounded[i].module, unbounded[i].module);
  }
  EXPECT_EQ(ad::centers_with_rows(b.px, b.width, b.height, nullptr, &ample).size(), 2u);
}

}  // namespace
