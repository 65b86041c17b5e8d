// The oriented and the transition localizers on synthetic striped fields (exact cell
// geometry) and on rendered frames.
#include <gtest/gtest.h>

#include <cmath>

#include "native-core/association.h"
#include "native-core/cell_grid.h"
#include "native-core/localize.h"
#include "native-core/oriented.h"
#include "support/image.h"
#include "support/stripes_fixtures.h"

using namespace barcode_research_core;
using dravik_test::Image;
using dravik_test::make_image;
using dravik_test::view_of;

namespace {

// Bars across columns [x0, x1) and rows [y0, y1): `period` pixels a bar pair, either
// vertical bars (vary along x) or horizontal bars (vary along y).
void stripes(Image& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool vertical_bars, uint32_t period = 4) {
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      const uint32_t t = vertical_bars ? x : y;
      // The phase comes from the absolute pixel coordinate, not from the field's own edge. At the
      // default period of 4, pixels 0 and 1 are dark and 2 and 3 light, so each 8 px cell holds
      // two whole bar pairs and separate fields stay in step.
      img.at(x, y) = (t % period) < period / 2 ? 0 : 255;
    }
}

// A field of cw × ch cells whose top-left cell is (ci, cj).
void cell_field(Image& img, uint32_t ci, uint32_t cj, uint32_t cw, uint32_t ch, bool vertical_bars,
                uint32_t period = 4) {
  stripes(img, 8 * ci, 8 * cj, 8 * (ci + cw), 8 * (cj + ch), vertical_bars, period);
}

}  // namespace

// The expected sizes round up: a width of 1537 needs scale 2 and gives 769, not 768, and 4000
// needs scale 3 and gives 1334. The columns round up again to whole 8 px cells, so 769 gives 97.
TEST(CellGrid, ScaleKeepsTheReductionWithin1536) {
  const struct { uint64_t w, h, scale, rw, rh; } rows[] = {
      {1536, 1000, 1, 1536, 1000}, {1537, 1000, 2, 769, 500}, {1, 1, 1, 1, 1}, {4000, 3000, 3, 1334, 1000}};
  for (const auto& r : rows) {
    // The pixel pointer is null, so grid_of has to work from the dimensions alone.
    sampling::ImageView v{nullptr, r.w * r.h, r.w, r.h, 1, r.w};
    const auto g = cell_grid::grid_of(v);
    EXPECT_EQ(g.scale, r.scale) << r.w;
    EXPECT_EQ(g.width, r.rw) << r.w;
    EXPECT_EQ(g.height, r.rh) << r.w;
    EXPECT_EQ(g.columns, (r.rw + 7) / 8) << r.w;
  }
}

// "Across" counts cells in the direction the bars alternate, "along" counts them down the bars'
// length. A field is kept at 6 across and 2 along (48 x 16 px); one cell less either way drops it,
// and so does a 6 x 6 square. The horizontal row swaps cw and ch to show the rule follows the
// bars, not the image axes.
TEST(TransitionLocalizer, KeepRulesOnCellFields) {
  const struct {
    const char* name;
    uint32_t cw, ch;
    bool vertical;
    size_t boxes;
  } rows[] = {
      {"6 across, 2 along", 6, 2, true, 1},
      {"5 across", 5, 2, true, 0},
      {"square", 6, 6, true, 0},
      {"horizontal bars, 6 across", 2, 6, false, 1},
      {"1 along", 6, 1, true, 0},
  };
  localize::Localizer loc;
  for (const auto& r : rows) {
    Image img = make_image(320, 240, 1, 0, 200);
    cell_field(img, 10, 10, r.cw, r.ch, r.vertical);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res) << r.name;
    ASSERT_EQ(res->size(), r.boxes) << r.name;
    if (r.boxes == 1) {
      const auto& b = (*res)[0];
      // The box is the field plus one cell on each side. Cell 10 starts at pixel 80, so the
      // minimum is 72; for 6 cells across, the field ends at 128 and the maximum is 136.
      EXPECT_EQ(b.x_min, 8.0 * 9) << r.name;
      EXPECT_EQ(b.y_min, 8.0 * 9) << r.name;
      EXPECT_EQ(b.x_max, 8.0 * (10 + r.cw + 1)) << r.name;
      EXPECT_EQ(b.y_max, 8.0 * (10 + r.ch + 1)) << r.name;
      // The blank margin cell added around the field does not lower the density.
      EXPECT_EQ(b.density, 1.0) << r.name;
    }
    EXPECT_EQ(loc.omitted, 0u);
    EXPECT_EQ(loc.limited, 0);
  }
}

TEST(TransitionLocalizer, EdgeCapOrderAndDiagonal) {
  localize::Localizer loc;
  {  // A field touching the right edge of an image whose width is not a multiple of 8.
    Image img = make_image(301, 200, 1, 0, 200);
    // Drawn with stripes directly because cell_field can only end on a multiple of 8. The last
    // cell starts at 296 and is just 5 px wide.
    stripes(img, 8 * 30, 80, 301, 96, true);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->size(), 1u);
    // The one-cell margin would reach past the image, so the box is clipped to the real width, not
    // to the cell grid's 304.
    EXPECT_EQ((*res)[0].x_max, 301.0);
  }
  {  // 15 fields: 12 returned, 3 omitted; equal densities by larger area first.
    Image img = make_image(1200, 400, 1, 0, 200);
    // Five fields a row, 20 cells apart, in three rows 8 cells apart, so none touch. The wider
    // field is k == 14, drawn last and lowest, so an order by position alone would not put it
    // first.
    for (uint32_t k = 0; k < 15; ++k) cell_field(img, 1 + 10 * (k % 5) * 2, 1 + 8 * (k / 5), k == 14 ? 9 : 7, 3, true);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->size(), 12u);
    EXPECT_EQ(loc.omitted, 3u);
    // Nine cells plus a margin cell on each side make 11.
    EXPECT_EQ((*res)[0].x_max - (*res)[0].x_min, 8.0 * 11);  // the widest field first
    for (size_t i = 1; i < res->size(); ++i) EXPECT_GE((*res)[i - 1].density, (*res)[i].density);
  }
  {  // Bars at 45°: horizontal and vertical transitions balance, no cell is flagged.
    Image img = make_image(320, 240, 1, 0, 200);
    for (uint32_t y = 40; y < 200; ++y)
      for (uint32_t x = 40; x < 280; ++x) img.at(x, y) = ((x + y) % 6) < 3 ? 0 : 255;
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->empty());
    EXPECT_EQ(loc.limited, 0);
  }
}

// The first part sets the same lower limits as for the transition localizer, 6 cells across and 2
// along; the blocks after it test which gaps are bridged.
TEST(OrientedLocalizer, KeepRulesAndGapClosing) {
  oriented::Localizer loc;
  const struct {
    const char* name;
    uint32_t cw, ch;
    size_t found;
  } fields[] = {{"6 x 2 cells", 6, 2, 1}, {"5 x 2 cells (40 px across)", 5, 2, 0}, {"6 x 1 cells (8 px along)", 6, 1, 0}};
  for (const auto& f : fields) {
    Image img = make_image(320, 240, 1, 0, 255);
    cell_field(img, 10, 10, f.cw, f.ch, true);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res) << f.name;
    ASSERT_EQ(res->size(), f.found) << f.name;
    if (f.found) {
      const Proposal& p = (*res)[0];
      // Corner 0 → 1 runs across the bars; the rectangle is padded by 8 px.
      EXPECT_NEAR(p.corners[0].x, 72.0, 1.0);
      EXPECT_NEAR(p.corners[0].y, 72.0, 1.0);
      // The field covers 80 to 128 in x and 80 to 96 in y, so with 8 px of padding the right side
      // is 136 and the bottom 104. Corner 2 is diagonally opposite corner 0.
      EXPECT_NEAR(p.corners[1].x, 136.0, 1.0);
      EXPECT_NEAR(p.corners[2].y, 104.0, 1.0);
      EXPECT_GT(p.score, 0.3);
      EXPECT_LE(p.score, 1.0);
    }
  }
  // Vertical bars with a blank cell column in the middle: closed along the length (one
  // component); a blank cell row between two halves is not closed (two components).
  {
    Image img = make_image(320, 240, 1, 0, 255);
    // Each half is only 4 cells across, too few to be kept alone, so getting a result at all
    // already shows that the halves were joined over blank column 8.
    cell_field(img, 4, 4, 4, 2, true);
    cell_field(img, 9, 4, 4, 2, true);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->size(), 1u);
    // Cells 4 to 12 are 9 cells, 72 px, and the padding adds 8 px at each end, giving 88.
    EXPECT_NEAR((*res)[0].corners[1].x - (*res)[0].corners[0].x, 9 * 8 + 16, 1.5);
  }
  {
    Image img = make_image(320, 240, 1, 0, 255);
    // Each half meets the size rule by itself, so leaving blank row 6 open gives two results where
    // a join would give one.
    cell_field(img, 4, 4, 6, 2, true);
    cell_field(img, 4, 7, 6, 2, true);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->size(), 2u);
  }
  {  // Two halves whose bars disagree in direction are not joined across the gap.
    Image img = make_image(320, 240, 1, 0, 255);
    cell_field(img, 4, 4, 6, 2, true);
    cell_field(img, 11, 4, 2, 6, false);
    auto res = loc.detect(view_of(img));
    ASSERT_TRUE(res);
    // Joined, the two fields would span 9 cells plus padding, 88 px. The left field alone is 48 +
    // 16 = 64 px, under the limit of 72.
    for (const auto& p : *res) EXPECT_LT(p.corners[1].x - p.corners[0].x, 9 * 8);
  }
}

TEST(OrientedLocalizer, CapAndOrderOfEqualScores) {
  oriented::Localizer loc;
  Image img = make_image(1000, 400, 1, 0, 255);
  // Thirteen equal fields, one more than the 12 returned. Gaps of 5 columns and 3 rows keep them
  // separate.
  for (uint32_t k = 0; k < 13; ++k) cell_field(img, 2 + 12 * (k % 5), 2 + 6 * (k / 5), 7, 3, true);
  auto res = loc.detect(view_of(img));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 12u);
  for (size_t i = 1; i < res->size(); ++i) {
    const Proposal &a = (*res)[i - 1], &b = (*res)[i];
    // Equal scores must come in reading order, top to bottom and then left to right, so the result
    // stays deterministic when fields tie.
    if (a.score == b.score) {
      EXPECT_TRUE(a.corners[0].y < b.corners[0].y || (a.corners[0].y == b.corners[0].y && a.corners[0].x <= b.corners[0].x));
    } else {
      EXPECT_GT(a.score, b.score);
    }
  }
}

TEST(Localizers, TinyAndBlankImagesGiveNothing) {
  oriented::Localizer o;
  localize::Localizer l;
  // Covers images smaller than one 8 px cell, a single-pixel column, a blank full-size image, and
  // 1, 3 and 4 channels. Each must succeed with an empty list, not return an error.
  const struct { uint32_t w, h, ch; } rows[] = {{1, 1, 1}, {7, 7, 3}, {640, 480, 1}, {1, 300, 4}};
  for (const auto& r : rows) {
    Image img = make_image(r.w, r.h, r.ch, 0, 128);
    auto a = o.detect(view_of(img));
    auto b = l.detect(view_of(img));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(b->empty());
  }
}

TEST(Localizers, FindRenderedSymbols) {
  auto best_match = [](const auto& quads, const Quad& truth) {
    double best = 0.0;
    const double truth_area = dravik_test::quad_area(truth);
    for (const Quad& q : quads) {
      // The area ratio must lie between 0.5 and 2, so a quad far larger or smaller than the symbol
      // cannot count, whatever its overlap. With no match the result stays 0 and fails the 0.7
      // threshold.
      const double ratio = dravik_test::quad_area(q) / truth_area;
      const auto ov = association::overlap(q, truth);
      if (ov && ratio >= 0.5 && ratio <= 2.0) best = std::max(best, *ov);
    }
    return best;
  };
  oriented::Localizer o;
  localize::Localizer l;
  for (double degrees : {0.0, 30.0, 60.0, 90.0}) {
    auto frame = dravik_test::ean13_frame(1280, 720, {{640, 360, degrees, 3.0, 60}}, 7);
    auto found = o.detect(view_of(frame.image));
    ASSERT_TRUE(found);
    std::vector<Quad> quads;
    for (const auto& p : *found) quads.push_back(p.corners);
    EXPECT_GE(best_match(quads, frame.truths[0]), 0.7) << "oriented at " << degrees;
    // The transition localizer returns upright boxes, which can fit the symbol closely only when
    // its bars are parallel to an image axis.
    if (degrees == 0.0 || degrees == 90.0) {
      auto boxes = l.detect(view_of(frame.image));
      ASSERT_TRUE(boxes);
      std::vector<Quad> bq;
      for (const auto& b : *boxes)
        bq.push_back(Quad{Point{b.x_min, b.y_min}, Point{b.x_max, b.y_min}, Point{b.x_max, b.y_max}, Point{b.x_min, b.y_max}});
      EXPECT_GE(best_match(bq, frame.truths[0]), 0.7) << "transition at " << degrees;
    }
  }
}
