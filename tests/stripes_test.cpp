/*
 * Tests a detector that proposes rectangles around striped regions such as barcodes, from the
 * public entry points down to its numeric helpers. The end-to-end tests render symbols at known
 * places, run a pass over them and compare the proposals with the true corners through best_match,
 * printing the result on failure. The geometry tests build proposals and bar frames by hand, so
 * that limits fall on exact pixel values. Where a fast path has a plain equivalent, results are
 * compared bit for bit. The last group covers the subsampled profile, marking the workspace planes
 * beforehand to see which pixels a call wrote and whether old contents leak into its result.
 */
#include "native-core/stripes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "native-core/association.h"
#include "native-core/stripes_body.h"
#include "support/image.h"
#include "support/render.h"
#include "support/stripes_fixtures.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Proposal;
using barcode_research_core::Quad;
using barcode_research_core::sampling::Error;
namespace stripes = barcode_research_core::stripes;
namespace association = barcode_research_core::association;
using dravik_test::view_of;

// Half-degree steps appear below as kPi / 360 and degree conversions as kPi / 180.
constexpr double kPi = 3.141592653589793;

// An axis-aligned proposal [x0, x1] × [y0, y1] with corner 0 → 1 along x.
Proposal box(double x0, double y0, double x1, double y1, double score = 0.5) {
  return Proposal{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}, score};
}

// A rectangle of the given length (corner 0 → 1) and width, centred at (cx, cy), turned by `degrees`.
Proposal turned_box(double cx, double cy, double length, double width, double degrees) {
  // Each corner is an offset (u, v) from the centre, with u along the length and v across it,
  // rotated by the angle. At 0 degrees the corners come out in the same order as in box, so corner
  // 0 → 1 stays the length direction for both helpers.
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  const double us[4] = {-length / 2, length / 2, length / 2, -length / 2};
  const double vs[4] = {-width / 2, -width / 2, width / 2, width / 2};
  Proposal p;
  for (int i = 0; i < 4; ++i) p.corners[i] = {cx + us[i] * c - vs[i] * s, cy + us[i] * s + vs[i] * c};
  p.score = 0.5;
  return p;
}

// A grey frame with vertical bars: dark 3-pixel blocks starting at first, first + 6, … (count
// blocks), then optionally a dark tail from the next period to the right edge.
dravik_test::Image bar_frame(uint32_t width, uint32_t height, uint32_t first, int blocks, bool dark_tail = false) {
  // The period is 6 pixels, 3 dark and 3 light, so each block gives two edges. With first = 60 and
  // 47 blocks, the last block starts at 60 + 6 × 46 = 336 and its right edge is at 339. Blocks
  // that pass the right border are cut off by the x < width test.
  dravik_test::Image img = dravik_test::make_image(width, height, 1, 0, 230);
  for (uint32_t y = 0; y < height; ++y) {
    for (int b = 0; b < blocks; ++b)
      for (uint32_t x = first + 6 * b; x < first + 6 * b + 3 && x < width; ++x) img.at(x, y) = 20;
    if (dark_tail)
      for (uint32_t x = first + 6 * blocks; x < width; ++x) img.at(x, y) = 20;
  }
  return img;
}

// The zero defaults stand for "no proposal qualified", so a lower bound on the overlap fails
// without a separate check for an empty list.
struct Match {
  double overlap = 0.0;
  double area_ratio = 0.0;
};

// The proposal of plausible area (0.5 to 2 times the truth) that overlaps the truth most.
Match best_match(const std::vector<Proposal>& proposals, const Quad& truth) {
  Match best;
  const double truth_area = dravik_test::quad_area(truth);
  for (const Proposal& p : proposals) {
    const double ratio = dravik_test::quad_area(p.corners) / truth_area;
    // Without the area limit, a differently sized box could be picked as the match. The negated
    // form also skips a ratio that is not a number, which a plain pair of "less than" and "greater
    // than" tests would let through.
    if (!(ratio >= 0.5 && ratio <= 2.0)) continue;
    const auto overlap = association::overlap(p.corners, truth);
    // The overlap may hold no value, so it is tested before it is read. The strict comparison
    // keeps the earlier proposal on a tie.
    if (overlap && *overlap > best.overlap) best = {*overlap, ratio};
  }
  return best;
}

// Prints what is needed to diagnose a failed match: the counters first, then one line per
// proposal. The counters are cast to unsigned long to agree with %lu.
void dump(const stripes::Result& r) {
  std::printf("  %zu proposals, omitted %lu, components %lu, valid before cap %lu, work limited %d\n",
              r.proposals.size(), (unsigned long)r.omitted, (unsigned long)r.original_components,
              (unsigned long)r.valid_before_cap, int(r.work_limited));
  for (const Proposal& p : r.proposals)
    std::printf("  (%.1f %.1f) (%.1f %.1f) (%.1f %.1f) (%.1f %.1f) score %.3f\n", p.corners[0].x, p.corners[0].y,
                p.corners[1].x, p.corners[1].y, p.corners[2].x, p.corners[2].y, p.corners[3].x, p.corners[3].y,
                p.score);
}

// The parameter is the symbol's rotation in degrees. Both tests on this fixture run once for each
// angle listed in the instantiation below.
class RenderedSymbol : public ::testing::TestWithParam<double> {};

TEST_P(RenderedSymbol, BothPassesProposeTheBarField) {
  const double degrees = GetParam();
  // The last argument follows the angle, giving 7, 37, 67 and 97 for the four rotations, so an
  // instance always gets the same frame when it is run again.
  const dravik_test::StripesFrame frame =
      dravik_test::ean13_frame(1280, 720, {{640.0, 360.0, degrees, 3.0, 60}}, 7 + uint32_t(degrees));
  for (bool secondary : {false, true}) {
    SCOPED_TRACE(secondary ? "secondary pass" : "primary pass");
    const auto result =
        secondary ? stripes::detect_secondary(view_of(frame.image)) : stripes::detect(view_of(frame.image));
    ASSERT_TRUE(result.ok());
    const Match m = best_match(result->proposals, frame.truths[0]);
    EXPECT_GE(m.overlap, 0.8);
    // HasFailure stays set for the rest of the test, so a failure in the primary pass also prints
    // the secondary pass's result, which allows the two to be compared.
    if (::testing::Test::HasFailure()) dump(*result);
  }
}

TEST_P(RenderedSymbol, SubsampledProfileProposesTheBarField) {
  const double degrees = GetParam();
  const dravik_test::StripesFrame frame =
      dravik_test::ean13_frame(1280, 720, {{640.0, 360.0, degrees, 3.0, 60}}, 7 + uint32_t(degrees));
  stripes::Workspace workspace;
  // Calls the templated body directly, because the profile is a template argument here. The same
  // 0.8 overlap is demanded as from the ordinary entry points.
  const auto result =
      stripes::detect_body<stripes::SubsampledProfile>(view_of(frame.image), stripes::kPrimaryPass, workspace);
  ASSERT_TRUE(result.ok());
  EXPECT_GE(best_match(result->proposals, frame.truths[0]).overlap, 0.8);
  if (::testing::Test::HasFailure()) dump(*result);
}

// Runs a large frame and then a small one through the same workspace, and expects what a call
// without a supplied workspace gives. The order matters: after the large frame the buffers may
// hold stale values and sizes that exceed what the small frame needs, which is where a missing
// reset would show.
TEST(StripesEntry, WorkspaceCarriesNothingBetweenCalls) {
  const dravik_test::StripesFrame big = dravik_test::ean13_frame(1280, 720, {{640.0, 360.0, 30.0, 3.0, 60}}, 5);
  const dravik_test::StripesFrame small = dravik_test::ean13_frame(500, 300, {{250.0, 150.0, 80.0, 2.0, 50}}, 6);
  stripes::Workspace workspace;
  ASSERT_TRUE(stripes::detect(view_of(big.image), workspace).ok());
  const auto reused = stripes::detect(view_of(small.image), workspace);
  const auto fresh = stripes::detect(view_of(small.image));
  ASSERT_TRUE(reused.ok() && fresh.ok());
  // If nothing were proposed, the corner comparison below would pass without comparing anything.
  ASSERT_FALSE(fresh->proposals.empty());
  ASSERT_EQ(reused->proposals.size(), fresh->proposals.size());
  for (size_t i = 0; i < fresh->proposals.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      // Exact equality is intended, since the same input must take the same arithmetic path
      // whether or not the workspace was used before.
      EXPECT_EQ(reused->proposals[i].corners[k].x, fresh->proposals[i].corners[k].x);
      EXPECT_EQ(reused->proposals[i].corners[k].y, fresh->proposals[i].corners[k].y);
    }
  // The counters are compared too, because leftover state could change the work done without
  // moving a final corner.
  EXPECT_EQ(reused->merge_checks, fresh->merge_checks);
  EXPECT_EQ(reused->valid_before_cap, fresh->valid_before_cap);
}

// Four angles and two parameterised tests give eight runs. The values 0 and 90 put the bars along
// the pixel grid, while 30 and 60 make them cross it at a slant.
INSTANTIATE_TEST_SUITE_P(Rotations, RenderedSymbol, ::testing::Values(0.0, 30.0, 60.0, 90.0));

TEST(StripesEntry, FramesBelowThreePixelsAreRejected) {
  // Each case makes just one side too short, so checking only the width or only the height would
  // not pass. The blank-frame test shows that 3 × 3 is already accepted.
  for (auto [w, h] : {std::pair{2u, 100u}, std::pair{100u, 2u}}) {
    const dravik_test::Image img = dravik_test::make_image(w, h);
    for (bool secondary : {false, true}) {
      const auto r = secondary ? stripes::detect_secondary(view_of(img)) : stripes::detect(view_of(img));
      // Reading the error makes sense only on a failed result, hence the fatal assertion before
      // it.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), Error::Dimensions);
    }
  }
}

TEST(StripesEntry, BlankFrameGivesNothing) {
  // 3 × 3 is the smallest accepted frame and has a single interior pixel, so it also exercises
  // loops that run over interior pixels with barely anything to do.
  for (auto [w, h] : {std::pair{3u, 3u}, std::pair{640u, 480u}}) {
    const dravik_test::Image img = dravik_test::make_image(w, h, 3, 0, 128);
    const auto r = stripes::detect(view_of(img));
    ASSERT_TRUE(r.ok());
    const stripes::Result& x = *r;
    EXPECT_TRUE(x.proposals.empty());
    // A uniform frame has no gradient, so no stage has input and each of these counters must stay
    // at zero. A counter that started from a leftover or default value would show up here.
    const uint64_t counters[] = {
        x.omitted,           x.original_components, x.merge_eligible,       x.merged_hypotheses,
        x.merge_checks,      x.refined_hypotheses,  x.unrefined_hypotheses, x.valid_before_cap,
        x.extent_unexamined, x.extent_eligible,     x.extent_examined,      x.extent_ineligible,
        x.band_refined,      x.band_unexamined};
    for (uint64_t c : counters) EXPECT_EQ(c, 0u);
    EXPECT_FALSE(x.work_limited);
  }
}

TEST(StripesEntry, ColourLayoutsGiveTheGreyResult) {
  // Grey replicated into R, G and B has the same grey value, so every layout and stride
  // must give the grey frame's result, in both passes.
  const dravik_test::StripesFrame frame = dravik_test::ean13_frame(900, 600, {{450.0, 300.0, 45.0, 2.5, 60}}, 11);
  for (bool secondary : {false, true}) {
    auto run = [&](const dravik_test::Image& img) {
      return secondary ? stripes::detect_secondary(view_of(img)) : stripes::detect(view_of(img));
    };
    const auto grey = run(frame.image);
    ASSERT_TRUE(grey.ok());
    ASSERT_FALSE(grey->proposals.empty());
    // The strides add row padding: 900 × 4 = 3600 bytes against 3613, and 900 against 905. Code
    // that assumed tightly packed rows would shift each row a little further and change the
    // result.
    for (auto [channels, stride] : {std::pair{3u, 0u}, std::pair{4u, 3613u}, std::pair{1u, 905u}}) {
      const auto other = run(dravik_test::convert(frame.image, channels, stride));
      ASSERT_TRUE(other.ok());
      ASSERT_EQ(other->proposals.size(), grey->proposals.size()) << channels << " channels";
      for (size_t i = 0; i < grey->proposals.size(); ++i) {
        // One corner coordinate and the score are compared without tolerance. Even a one-bit
        // change in the grey conversion would be likely to reach them through the later
        // arithmetic.
        EXPECT_EQ(other->proposals[i].corners[2].x, grey->proposals[i].corners[2].x);
        EXPECT_EQ(other->proposals[i].score, grey->proposals[i].score);
      }
      EXPECT_EQ(other->merge_checks, grey->merge_checks);
    }
  }
}

TEST(StripesCaps, TwoSymbolsAndCountersThatAgree) {
  const dravik_test::StripesFrame frame =
      dravik_test::ean13_frame(1280, 720, {{400.0, 300.0, 10.0, 2.0, 40}, {900.0, 420.0, 100.0, 2.5, 50}}, 21);
  for (bool secondary : {false, true}) {
    const auto r = secondary ? stripes::detect_secondary(view_of(frame.image)) : stripes::detect(view_of(frame.image));
    ASSERT_TRUE(r.ok());
    // At most 64 components go on to merging, so this counter is the component count cut off at
    // 64.
    EXPECT_EQ(r->merge_eligible, std::min<uint64_t>(r->original_components, 64));
    // Examined and unexamined must add up to the eligible count, so work dropped by a cap is still
    // accounted for.
    EXPECT_EQ(r->extent_unexamined, r->extent_eligible - r->extent_examined);
    EXPECT_LE(r->band_refined, 8u);
    EXPECT_LE(r->refined_hypotheses, 128u);
    // The list is cut at 24 proposals. With fewer valid ones, all of them are returned.
    EXPECT_EQ(r->proposals.size(), std::min<uint64_t>(r->valid_before_cap, 24));
    // Written as a sum because the counters are unsigned: valid_before_cap - 24 would wrap to a
    // huge number whenever fewer than 24 proposals were valid.
    EXPECT_GE(r->omitted + 24, r->valid_before_cap);
    // The check goes one way only. Omitted proposals or more than 64 components imply the flag,
    // but the flag may also be set when neither holds.
    if (r->omitted != 0 || r->original_components > 64) EXPECT_TRUE(r->work_limited);
    for (const Quad& truth : frame.truths) EXPECT_GE(best_match(r->proposals, truth).overlap, 0.8);
    for (const Proposal& p : r->proposals) {
      EXPECT_GT(p.score, 0.0);
      // Scores lie above 0 and are capped at 0.99. Tests further down reach that cap exactly.
      EXPECT_LE(p.score, 0.99);
    }
  }
}

TEST(StripesMerging, SideBySideBlocksMergeAcrossASmallGap) {
  // Two blocks of 20 bars (2.5 px a module) with a light gap between them: across a gap of
  // 6 modules they are two components that merge into one hypothesis covering both; across
  // 40 modules they stay apart.
  for (int gap : {6, 40}) {
    SCOPED_TRACE(gap);
    // One row of modules describes the whole symbol, since it is repeated downwards. A 1 is a dark
    // module and a 0 a light one.
    std::vector<uint8_t> row;
    for (int block = 0; block < 2; ++block) {
      // Each bar is two dark modules and one light, 7.5 pixels in all, so a block is 60 modules or
      // 150 pixels long. As the block ends in a light module, the light stretch between the blocks
      // is one module wider than gap: 17.5 pixels for 6 and 102.5 pixels for 40.
      for (int b = 0; b < 20; ++b) row.insert(row.end(), {1, 1, 0});
      if (block == 0) row.insert(row.end(), size_t(gap), 0);
    }
    const dravik_test::ModuleMatrix matrix = dravik_test::ModuleMatrix::from_row(row, 50);
    // Centred on the 700 × 500 canvas. The row is 126 modules (315 pixels) long for the small gap
    // and 160 modules (400 pixels) for the large one, so both leave light margins at the sides.
    const auto h = dravik_test::Homography::placed(matrix.cols, matrix.rows, 2.5, 0.0, 350.0, 250.0);
    dravik_test::Canvas canvas(700, 500, 225.0f);
    dravik_test::render(canvas, matrix, h);
    dravik_test::gaussian_blur(canvas, 0.7);
    const auto r = stripes::detect(view_of(dravik_test::to_image(canvas)));
    ASSERT_TRUE(r.ok());
    // Shows that the blocks really started out as separate components. Otherwise the small-gap
    // case could pass without any merging.
    EXPECT_GE(r->original_components, 2u);
    EXPECT_EQ(r->merged_hypotheses, gap == 6 ? 1u : 0u);
    const auto c = dravik_test::rendered_corners(matrix, h);
    // The corners of both blocks together, including the gap. Only the small gap is expected to
    // produce a proposal matching them, so the overlap is asserted for that case alone.
    const Quad whole{Point{c[0][0], c[0][1]}, Point{c[1][0], c[1][1]}, Point{c[2][0], c[2][1]},
                     Point{c[3][0], c[3][1]}};
    const Match m = best_match(r->proposals, whole);
    if (gap == 6) {
      EXPECT_GE(m.overlap, 0.8);
    }
    if (::testing::Test::HasFailure()) dump(*r);
  }
}

TEST(StripesCaps, ThirtySymbolsFillTheProposalCap) {
  std::vector<dravik_test::SymbolPlacement> placements;
  // Six rows of five symbols make 30, more than the cap of 24. Centres run from 80 to 688 across
  // and from 62 to 662 down, so they all lie inside the 768 × 720 frame.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c) placements.push_back({80.0 + 152.0 * c, 62.0 + 120.0 * r, 0.0, 1.3, 50});
  const dravik_test::StripesFrame frame = dravik_test::ean13_frame(768, 720, placements, 3, 0.5, 2.0, false);
  const auto result = stripes::detect(view_of(frame.image));
  ASSERT_TRUE(result.ok());
  const stripes::Result& r = *result;
  // The count must be exactly 24, and the next check proves that the cap caused it rather than a
  // lack of candidates.
  EXPECT_EQ(r.proposals.size(), 24u);
  EXPECT_GT(r.valid_before_cap, 24u);
  EXPECT_GE(r.omitted, r.valid_before_cap - 24);
  EXPECT_TRUE(r.work_limited);
  EXPECT_EQ(r.extent_unexamined, r.extent_eligible - r.extent_examined);
  // Extent measurement has its own limit of 24, so with more eligible proposals the remainder must
  // appear as unexamined.
  EXPECT_LE(r.extent_examined, 24u);
}

TEST(SecondaryGray, BilinearHalfPixelCentres) {
  // 4 × 2 → 2 × 1: each working pixel is the mean of a 2 × 2 block; 3 × 3 → 3 × 3 is the source.
  dravik_test::Image img = dravik_test::make_image(4, 2);
  const uint8_t values[2][4] = {{10, 20, 100, 200}, {30, 40, 0, 50}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) img.at(x, y) = values[y][x];
  std::vector<float> work(2);
  std::array<uint64_t, 256> hist{};
  stripes::secondary_gray(view_of(img), 2, 1, work, hist);
  // The first block gives (10 + 20 + 30 + 40) / 4 = 25 and the second (100 + 200 + 0 + 50) / 4 =
  // 87.5. The fraction is kept in the working image.
  EXPECT_FLOAT_EQ(work[0], 25.0f);
  EXPECT_FLOAT_EQ(work[1], 87.5f);
  EXPECT_EQ(hist[25], 1u);
  // The histogram index is the value with its fraction dropped, so 87.5 is counted in bin 87 and
  // not in 88.
  EXPECT_EQ(hist[87], 1u);

  // Four channels per pixel, of which the first three are set to different values, so that swapped
  // or wrongly weighted channels would change the result.
  dravik_test::Image rgb = dravik_test::make_image(3, 3, 4);
  for (uint32_t i = 0; i < 9; ++i) {
    rgb.at(i % 3, i / 3, 0) = uint8_t(10 * i);
    rgb.at(i % 3, i / 3, 1) = uint8_t(5 * i);
    rgb.at(i % 3, i / 3, 2) = uint8_t(i);
  }
  std::vector<float> same(9);
  std::array<uint64_t, 256> hist2{};
  stripes::secondary_gray(view_of(rgb), 3, 3, same, hist2);
  // The weights 77, 150 and 29 add up to 256, so equal channels give their own value back. The
  // quotient is not rounded: for i = 8 the channels are 80, 40 and 8, giving 12392 / 256 =
  // 48.40625.
  for (uint32_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(same[i], float((77.0 * 10 * i + 150.0 * 5 * i + 29.0 * i) / 256.0));
}

// The working image at the image's own size and at exactly half of it (one channel, with
// and without row padding) holds the bilinear formula's values and counts, pixel by
// pixel, as at any other size.
TEST(SecondaryGray, FullAndHalfSizeMatchTheBilinearFormula) {
  // A plain reference version without special cases for any size, against which secondary_gray is
  // checked in both its pixels and its histogram.
  auto formula = [](const dravik_test::Image& img, uint64_t ww, uint64_t wh, std::vector<float>& out,
                    std::array<uint64_t, 256>& hist) {
    const double W = img.width, H = img.height;
    for (uint64_t j = 0; j < wh; ++j) {
      // Maps the centre of an output pixel to a source position and clamps it to the frame. Going
      // from 4 columns to 2, column 0 maps to 0.5 × 4 / 2 - 0.5 = 0.5, halfway between source
      // columns 0 and 1.
      const double sy = std::min(std::max((double(j) + 0.5) * H / double(wh) - 0.5, 0.0), H - 1.0);
      // On the last row the second sample would lie outside the image, so it is held at the last
      // row. The clamp above has then made the vertical fraction zero.
      const uint32_t y0 = uint32_t(std::floor(sy)), y1 = std::min<uint32_t>(y0 + 1, img.height - 1);
      for (uint64_t i = 0; i < ww; ++i) {
        const double sx = std::min(std::max((double(i) + 0.5) * W / double(ww) - 0.5, 0.0), W - 1.0);
        const uint32_t x0 = uint32_t(std::floor(sx)), x1 = std::min<uint32_t>(x0 + 1, img.width - 1);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        // The order of these operations matters. An algebraically equal form may round
        // differently, and the comparison below is bit for bit.
        const double top = img.at(x0, y0) + fx * (double(img.at(x1, y0)) - img.at(x0, y0));
        const double bottom = img.at(x0, y1) + fx * (double(img.at(x1, y1)) - img.at(x0, y1));
        out[j * ww + i] = float(top + fy * (bottom - top));
        // Counts the float that was stored, not the double it came from, because rounding to float
        // can carry a value over a bin boundary.
        ++hist[std::min<uint64_t>(uint64_t(out[j * ww + i]), 255)];
      }
    }
  };
  uint32_t seed = 1;
  // The strides 1290 and 9 add 10 and 2 padding bytes a row, while 0 asks for no extra padding.
  // Halving 7 × 5 gives 3 × 2 by integer division, which is not an exact half, so that case goes
  // through a general scale.
  for (const auto& [w, h, stride] : {std::tuple{8u, 6u, 0u}, {640u, 480u, 0u}, {1280u, 720u, 1290u}, {7u, 5u, 9u}}) {
    dravik_test::Image img = dravik_test::make_image(w, h, 1, stride);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) img.at(x, y) = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
    for (const auto& [ww, wh] : {std::pair{uint64_t{w}, uint64_t{h}}, {uint64_t{w / 2}, uint64_t{h / 2}}}) {
      std::vector<float> expected(ww * wh), work(ww * wh);
      std::array<uint64_t, 256> expected_hist{}, hist{};
      formula(img, ww, wh, expected, expected_hist);
      stripes::secondary_gray(view_of(img), ww, wh, work, hist);
      for (size_t k = 0; k < work.size(); ++k) {
        // Compares bit patterns, so even a difference in the last place counts. It stops at the
        // first mismatch to avoid a failure for each pixel of a large image.
        ASSERT_EQ(std::bit_cast<uint32_t>(work[k]), std::bit_cast<uint32_t>(expected[k])) << w << " x " << h << " at " << k;
      }
      EXPECT_EQ(hist, expected_hist) << w << " x " << h << " to " << ww << " x " << wh;
    }
  }
}

TEST(ExtentPlan, SizeWindowAndCap) {
  struct Case {
    double along, across;
    bool eligible;
  };
  // Both limits are inclusive on both sides: 76 to 400 along and 12 to 200 across. Each rejected
  // case breaks just one limit by a small amount.
  const Case cases[] = {{76, 12, true},      {400, 200, true},  {75.9, 12, false},
                        {400, 200.1, false}, {76, 11.9, false}, {400.1, 100, false}};
  for (const Case& c : cases) {
    const Proposal p = box(10, 10, 10 + c.along, 10 + c.across);
    // The single proposal is passed as a pointer and a length of 1. It lies far below the cap, so
    // the examine list must be as long as the eligible count.
    const stripes::ExtentPlan plan = stripes::extent_plan({&p, 1}, true);
    EXPECT_EQ(plan.eligible, c.eligible ? 1u : 0u) << c.along << " × " << c.across;
    EXPECT_EQ(plan.ineligible, c.eligible ? 0u : 1u);
    EXPECT_EQ(plan.examine.size(), plan.eligible);
  }

  // 40 proposals: the odd ones from 1 to 59 would be 30 eligible ones; here every index
  // below 10 is ineligible and 30 of the rest are eligible.
  std::vector<Proposal> list;
  // The first ten are 50 long, under the minimum of 76. The other thirty, 100 × 20, fit the
  // window.
  for (int i = 0; i < 40; ++i) list.push_back(i < 10 ? box(0, 0, 50, 20) : box(0, 0, 100, 20));
  // With true, the cap counts eligible proposals wherever they stand, so the first 24 eligible
  // ones are taken: indices 10 to 33.
  const stripes::ExtentPlan all = stripes::extent_plan(list, true);
  EXPECT_EQ(all.eligible, 30u);
  EXPECT_EQ(all.ineligible, 10u);
  ASSERT_EQ(all.examine.size(), 24u);
  for (size_t k = 0; k < 24; ++k) EXPECT_EQ(all.examine[k], 10 + k);
  // With false, only the first 24 entries of the list may be examined. Ten of those are
  // ineligible, which leaves the 14 indices 10 to 23, while eligible still counts all 30 in the
  // list.
  const stripes::ExtentPlan leading = stripes::extent_plan(list, false);
  EXPECT_EQ(leading.eligible, 30u);
  ASSERT_EQ(leading.examine.size(), 14u);
  EXPECT_EQ(leading.examine.back(), 23u);
}

TEST(SourceExtent, LengthensOnlyWhenTheBarsRunOn) {
  // A proposal from x = 100 to 300 (L = 200) across rows 30 to 70 of a 400 × 100 frame.
  const Proposal p = box(100, 30, 300, 70, 0.7);
  {
    // 47 bars from x = 60: first edge at offset −40, last at 339 − 100 = 239.
    const auto r = stripes::source_extent(view_of(bar_frame(400, 100, 60, 47)), p);
    ASSERT_TRUE(r.has_value());
    // The new ends lie 2 pixels beyond the outermost edges: 60 - 2 = 58 and 339 + 2 = 341. Only
    // the length changes, so the rows 30 and 70 and the score are carried over.
    EXPECT_DOUBLE_EQ(r->corners[0].x, 58.0);
    EXPECT_DOUBLE_EQ(r->corners[1].x, 341.0);
    EXPECT_DOUBLE_EQ(r->corners[2].x, 341.0);
    EXPECT_DOUBLE_EQ(r->corners[3].x, 58.0);
    EXPECT_DOUBLE_EQ(r->corners[0].y, 30.0);
    EXPECT_DOUBLE_EQ(r->corners[2].y, 70.0);
    EXPECT_DOUBLE_EQ(r->score, 0.7);
  }
  // Bars wholly inside the proposal: nothing to lengthen.
  EXPECT_FALSE(stripes::source_extent(view_of(bar_frame(400, 100, 120, 26)), p).has_value());
  // Bars reaching past the start but lying wholly before the middle.
  EXPECT_FALSE(stripes::source_extent(view_of(bar_frame(400, 100, 40, 16)), p).has_value());
  // Bars running off the right edge of the frame: the extension stops where samples end.
  {
    // Forty blocks from 150 would reach 387, but the frame ends at 320. The first bar starts
    // inside the proposal, so the start stays at 100 and only the far end moves.
    const auto r = stripes::source_extent(view_of(bar_frame(320, 100, 150, 40)), p);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->corners[0].x, 100.0);
    // The end is given as a range because it depends on the last edge that can still be sampled,
    // which must lie near the border but not beyond it.
    EXPECT_GT(r->corners[1].x, 310.0);
    EXPECT_LE(r->corners[1].x, 320.0);
  }
  // A proposal outside the size window is not measured.
  EXPECT_FALSE(stripes::source_extent(view_of(bar_frame(400, 100, 60, 47)), box(100, 30, 175.5, 70)).has_value());
}

TEST(SourceExtent, ClusterNeedsThirtyTransitions) {
  // L = 100 from x = 100; blocks from x = 90 and a dark tail: 2 × blocks + 1 transitions.
  const Proposal p = box(100, 30, 200, 70);
  // Fourteen blocks have 28 edges and the start of the tail adds one, giving 29, just under the
  // minimum. The count is odd for any number of blocks, so 29 and 31 are the closest values on
  // either side of 30.
  EXPECT_FALSE(stripes::source_extent(view_of(bar_frame(400, 100, 90, 14, true)), p).has_value());  // 29
  const auto r = stripes::source_extent(view_of(bar_frame(400, 100, 90, 15, true)), p);             // 31
  ASSERT_TRUE(r.has_value());
  // The first edge at 90, less the 2-pixel margin, gives 88. The tail begins at 90 + 6 × 15 = 180,
  // inside the proposal, so the far end keeps its 200.
  EXPECT_DOUBLE_EQ(r->corners[0].x, 88.0);
  EXPECT_DOUBLE_EQ(r->corners[1].x, 200.0);
}

TEST(JoinFragments, GapAngleAndWidthRules) {
  const Proposal a = box(0, 0, 100, 20, 0.8);
  struct Case {
    const char* name;
    Proposal b;
    bool joined;
  };
  // Piece a ends at x = 100 and the largest gap is 16. The gap must be greater than zero, so
  // touching or overlapping pieces are not joined, and exactly 16 still counts. The second piece
  // may lie on either side, but its width must be similar and its shift across small: 12.9 against
  // 20 fails, as does a shift of 5, while a shift of 2 passes.
  const Case cases[] = {
      {"touching", box(100, 0, 200, 20), false},        {"overlapping", box(95, 0, 200, 20), false},
      {"gap at the limit", box(116, 0, 200, 20), true}, {"gap beyond the limit", box(116.01, 0, 200, 20), false},
      {"before a", box(-150, 0, -10, 20), true},        {"narrow", box(110, 0, 200, 12.9), false},
      {"shifted across", box(110, 5, 200, 25), false},  {"slightly shifted", box(110, 2, 200, 22), true},
  };
  for (const Case& c : cases) {
    const auto j = stripes::join_fragments(a, c.b, 16.0);
    EXPECT_EQ(j.has_value(), c.joined) << c.name;
  }
  const auto j = stripes::join_fragments(a, box(116, 0, 200, 20, 0.3), 16.0);
  ASSERT_TRUE(j.has_value());
  // The joined rectangle runs from the start of a to the end of the other piece, with the gap
  // included.
  const Proposal expected = box(0, 0, 200, 20);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(j->corners[i].x, expected.corners[i].x, 1e-9);
    EXPECT_NEAR(j->corners[i].y, expected.corners[i].y, 1e-9);
  }
  // The joined score is the 0.3 of the weaker piece, not the 0.8 of a.
  EXPECT_DOUBLE_EQ(j->score, 0.3);

  // Pieces turned by just under and just over 10 degrees.
  const Proposal tall = box(0, 0, 100, 60);
  EXPECT_TRUE(stripes::join_fragments(tall, turned_box(130, 30, 40, 60, 9.99), 16.0).has_value());
  EXPECT_FALSE(stripes::join_fragments(tall, turned_box(130, 30, 40, 60, 10.01), 16.0).has_value());
  // A rectangle turned by almost 180 degrees has nearly the same long axis, so the angle must be
  // compared modulo 180 degrees.
  EXPECT_TRUE(stripes::join_fragments(tall, turned_box(130, 30, 40, 60, 180.0 - 9.99), 16.0).has_value());
}

TEST(CoversFragment, SidesWithTolerance) {
  const Proposal container = box(0, 0, 100, 50);
  // Swapping corners 1 and 3 keeps the same rectangle but reverses the direction in which its
  // corners run. A side test with a fixed sign would then take inside for outside.
  Proposal reversed = container;
  std::swap(reversed.corners[1], reversed.corners[3]);
  struct Case {
    const char* name;
    Proposal fragment;
    double tolerance;
    bool covered;
  };
  // The tolerance is a distance in pixels by which a fragment may stick out. With none, points
  // exactly on the border still count as covered.
  const Case cases[] = {
      {"inside", box(10, 10, 90, 40), 0.0, true},
      {"on the border", box(0, 0, 100, 50), 0.0, true},
      {"one pixel out, tolerance 2", box(-1, 10, 90, 40), 2.0, true},
      {"one pixel out, tolerance 0.5", box(-1, 10, 90, 40), 0.5, false},
      {"below", box(10, 10, 90, 51), 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stripes::covers_fragment(container, c.fragment, c.tolerance), c.covered) << c.name;
    EXPECT_EQ(stripes::covers_fragment(reversed, c.fragment, c.tolerance), c.covered) << c.name << " (reversed)";
  }
  // A container without area covers nothing, even though this fragment lies on its line and the
  // tolerance is 5.
  const Proposal flat = box(0, 0, 100, 0);
  EXPECT_FALSE(stripes::covers_fragment(flat, box(10, 0, 20, 0), 5.0));
}

// Edge points of 16 bars, 30 pixels long, whose gradient points along `degrees`, and a
// 200 × 100 gradient grid filled with that direction.
struct BandFixture {
  std::vector<stripes::EdgePoint> points;
  std::vector<float> gx, gy;
  // The loops give 6 × 5 × 16 = 480 points, the default count. Smaller counts keep only the
  // leading points, which is how the tests reach the minimum of 80.
  explicit BandFixture(double degrees, size_t count = 480) : gx(200 * 100), gy(200 * 100) {
    const double w = degrees * kPi / 180.0, c = std::cos(w), s = std::sin(w);
    // Rows of points taken 6 apart first, so that any leading 80 points span every bar
    // and 24 pixels along them.
    for (int t0 = 0; t0 < 6; ++t0)
      for (int t = t0; t < 30; t += 6)
        for (int bar = 0; bar < 16; ++bar) {
          // Before the rotation u runs along the gradient, from 60 to 150 over the 16 bars, and v
          // runs along the bars, from 20 to 49.
          const double u = 60.0 + 6.0 * bar, v = 20.0 + t;
          points.push_back({u * c - v * s, u * s + v * c, 100.0});
        }
    points.resize(count);
    // The gradient is the same over the whole grid, so directions agree perfectly wherever the
    // code samples it. That is what drives the score to its cap in the refit test.
    std::fill(gx.begin(), gx.end(), float(100.0 * c));
    std::fill(gy.begin(), gy.end(), float(100.0 * s));
  }
};

TEST(RefineBandAngle, RefitsATurnedBand) {
  const stripes::Band all{-1e9, 1e9};
  const BandFixture f(3.0);
  // The arguments 2.0 and 1.5 scale the result from the working frame to the source in x and y.
  // They differ so that mixing them up would change the angle, and the checks divide by them to
  // return to the working frame.
  const auto r = stripes::refine_band_angle(f.points, f.gx, f.gy, 200, 0.0, 2.0, 1.5, all);
  ASSERT_TRUE(r.has_value());
  // The refit angle, in the working frame, lies within the search step of the bars' angle.
  const double angle =
      std::atan2(r->corners[1].y / 1.5 - r->corners[0].y / 1.5, r->corners[1].x / 2.0 - r->corners[0].x / 2.0);
  // The allowance of 0.6 degrees is one half-degree search step plus a little slack.
  EXPECT_NEAR(angle, 3.0 * kPi / 180.0, 0.6 * kPi / 180.0);
  // The outermost bars are 90 pixels apart, and the expected length of 92 includes a small margin
  // at the ends.
  EXPECT_NEAR(std::hypot(r->corners[1].x / 2.0 - r->corners[0].x / 2.0, r->corners[1].y / 1.5 - r->corners[0].y / 1.5),
              92.0, 1.0);
  EXPECT_DOUBLE_EQ(r->score, 0.99);

  // Already at the refit angle, too few points, or a band selecting too few.
  EXPECT_FALSE(stripes::refine_band_angle(f.points, f.gx, f.gy, 200, angle, 1, 1, all).has_value());
  // The input has exactly one point under the minimum, and the case after it has exactly the
  // minimum.
  const BandFixture few(3.0, 79);
  EXPECT_FALSE(stripes::refine_band_angle(few.points, few.gx, few.gy, 200, 0.0, 1, 1, all).has_value());
  const BandFixture enough(3.0, 80);
  EXPECT_TRUE(stripes::refine_band_angle(enough.points, enough.gx, enough.gy, 200, 0.0, 1, 1, all).has_value());
  // The points have x from about 57 and y from about 23 upwards, so a band from 0 to 10 selects
  // none of them although the list itself is long enough.
  EXPECT_FALSE(stripes::refine_band_angle(f.points, f.gx, f.gy, 200, 0.0, 1, 1, {0.0, 10.0}).has_value());
  // A band more than 15 degrees off the input angle is not refitted.
  const BandFixture steep(20.0);
  EXPECT_FALSE(stripes::refine_band_angle(steep.points, steep.gx, steep.gy, 200, 0.0, 1, 1, all).has_value());
}

TEST(GradientRow, EqualsTheScalarDifferencesAtEveryWidth) {
  // Odd and even widths (the last column of an odd count of interior columns is scalar),
  // integer and fractional values.
  for (uint64_t width : {3u, 4u, 5u, 6u, 9u, 64u, 101u}) {
    std::vector<float> rows(3 * width);
    // Mixes whole and fractional values in an irregular pattern, so neighbouring differences vary
    // and reading from the wrong column would change the result.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = float(i * 7919 % 256) + (i % 3 == 0 ? 0.0f : 0.37f * float(i % 11));
    const float* up = rows.data();
    const float* mid = up + width;
    const float* down = mid + width;
    // The outputs start at -1 so that the checks after the loop can tell whether the border
    // columns were left alone.
    std::vector<double> gx(width, -1.0), gy(width, -1.0);
    std::vector<float> gx_float(width, -1.0f), gy_float(width, -1.0f);
    stripes::detail::gradient_row(up, mid, down, width, gx.data(), gy.data(), gx_float.data(), gy_float.data());
    // Only interior columns are compared, since each difference needs a neighbour on both sides.
    // Width 3 leaves exactly one such column.
    for (uint64_t x = 1; x + 1 < width; ++x) {
      const double dx = stripes::detail::gradient_x(up, mid, down, x), dy = stripes::detail::gradient_y(up, down, x);
      EXPECT_EQ(std::bit_cast<uint64_t>(gx[x]), std::bit_cast<uint64_t>(dx)) << width << " " << x;
      EXPECT_EQ(std::bit_cast<uint64_t>(gy[x]), std::bit_cast<uint64_t>(dy)) << width << " " << x;
      // The float planes must hold the double results rounded once, not differences computed in
      // float.
      EXPECT_EQ(std::bit_cast<uint32_t>(gx_float[x]), std::bit_cast<uint32_t>(float(dx))) << width << " " << x;
      EXPECT_EQ(std::bit_cast<uint32_t>(gy_float[x]), std::bit_cast<uint32_t>(float(dy))) << width << " " << x;
    }
    // The border columns are not written.
    EXPECT_EQ(gx[0], -1.0);
    EXPECT_EQ(gx[width - 1], -1.0);
    EXPECT_EQ(gy_float[width - 1], -1.0f);
  }
}

TEST(TrialAngleEnergies, EqualOneProjectionPerAngle) {
  // Each trial angle's energy and the bins it leaves must match projection_energy run on
  // that angle alone: points inside the frame, some points beyond the bins' ends for some
  // angles, coordinates or weights that are not numbers or huge, and no points.
  constexpr size_t kTrials = 2 * stripes::detail::kAngleSteps + 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<stripes::EdgePoint> inside;
  for (int i = 0; i < 500; ++i)
    inside.push_back({(i * 37 % 640) + 0.5, (i * 53 % 480) + 0.5, 18.0 + (i * 7919 % 1000) / 7.0});
  std::vector<stripes::EdgePoint> outside = inside;
  outside[3] = {-900.5, 10.5, 30.0};
  outside[77] = {2000.5, 479.5, 25.0};
  // Builds on the list with distant points and adds a position that is not a number, a huge
  // position and a weight that is not a number. Turning such a position into a bin index without a
  // range check would be undefined.
  std::vector<stripes::EdgePoint> odd = outside;
  odd[200] = {nan, 5.5, 40.0};
  odd[300] = {3e300, -3e300, 20.0};
  odd[301] = {1.5, 2.5, nan};
  const std::vector<stripes::EdgePoint> none;
  const struct Case {
    const char* name;
    const std::vector<stripes::EdgePoint>& points;
    double theta;
  } cases[] = {{"inside", inside, 0.3}, {"inside, steep", inside, 2.9}, {"outside", outside, -1.2},
               {"odd", odd, 1.0},       {"none", none, 0.0}};
  const double diagonal = std::hypot(640.0, 480.0);
  // For a 640 × 480 frame the diagonal is 800, which gives rows of 3208 bins.
  const size_t row_length = size_t(std::ceil(4.0 * diagonal)) + 8;
  for (const Case& c : cases) {
    // The batch call gets one row of bins per angle. The reference reuses a single row for all
    // angles without clearing it here, so it depends on each call leaving that row ready for the
    // next.
    std::vector<float> rows(kTrials * row_length, 0.0f), single(row_length, 0.0f);
    const auto energies = stripes::detail::trial_angle_energies(c.points, c.theta, diagonal, rows, row_length);
    for (size_t k = 0; k < kTrials; ++k) {
      // Steps are half a degree, and k = kAngleSteps gives theta itself.
      const double psi = c.theta + (double(k) - double(stripes::detail::kAngleSteps)) * kPi / 360.0;
      const double expected =
          stripes::detail::projection_energy(c.points, 1, std::cos(psi), std::sin(psi), diagonal, single);
      // Comparing bits also lets two identical results that are not numbers count as equal, which
      // an ordinary comparison of doubles would not.
      EXPECT_EQ(std::bit_cast<uint64_t>(energies[k]), std::bit_cast<uint64_t>(expected)) << c.name << ", angle " << k;
    }
    // The bins must be handed back as positive zeros, since a later call would otherwise add to
    // old weights. The bit test also rejects a negative zero.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](float v) { return std::bit_cast<uint32_t>(v) == 0; }))
        << c.name;
  }
}

TEST(SourceRefinements, TurnExtendReplaceOrAdd) {
  // Vertical bars over x in [first, first + 6 × blocks), a proposal 220 × 80 about (200, 100).
  struct Case {
    const char* name;
    double degrees;
    uint32_t first;
    int blocks;
    size_t extended, added;
    bool replaced;
  };
  // Untilted, the proposal covers x from 90 to 310. Bars from 100 with 34 blocks end at 301,
  // inside it, while 54 blocks from 40 end at 361 and stick out on both sides. The first three
  // cases therefore separate correcting in place, lengthening and adding a new proposal.
  const Case cases[] = {
      {"small turn, bars inside: replaced", 5.0, 100, 34, 0, 0, true},
      {"bars run on: extended", 5.0, 40, 54, 1, 0, false},
      {"turn above 10 degrees: added", 20.0, 100, 34, 0, 1, false},
      {"within half a degree: untouched", 0.3, 100, 34, 0, 0, false},
      {"beyond 30 degrees: untouched", 31.0, 100, 34, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dravik_test::Image img = bar_frame(400, 200, c.first, c.blocks);
    std::vector<Proposal> list = {turned_box(200, 100, 220, 80, c.degrees)};
    // Copied before the call because a replacement overwrites the list entry itself.
    const Proposal before = list[0];
    const stripes::SourceRefinements r = stripes::source_refinements_replacing(view_of(img), list, 1);
    EXPECT_EQ(r.extended.size(), c.extended);
    EXPECT_EQ(r.added.size(), c.added);
    // A changed corner marks a replacement. In the extended and added cases the original entry
    // must stay exactly as it was, with the new rectangle only in its own list.
    const bool changed = list[0].corners[0].x != before.corners[0].x;
    EXPECT_EQ(changed, c.replaced);
    if (c.replaced) {
      EXPECT_NEAR(list[0].corners[0].y, list[0].corners[1].y, 1e-9);
      // The replacement keeps the centre and length, so once the tilt is gone corner 0 lies at 200
      // - 110 = 90.
      EXPECT_NEAR(list[0].corners[0].x, 90.0, 1e-9);
      EXPECT_DOUBLE_EQ(list[0].score, 0.99);
    }
  }
}


// ---- The subsampled profile (the low build's localizer) ----

TEST(SubsampledLocalizer, RowPairsCoverEachCellColumnTwice) {
  // y mod 8 = 0 … 7 give the pairs (0, 3), (2, 5), (1, 6), (0, 3), (4, 7), (1, 6), (2, 5),
  // (4, 7), and so on in every band of 8 rows.
  const std::array<std::array<uint64_t, 2>, 8> expected{
      {{0, 3}, {2, 5}, {1, 6}, {0, 3}, {4, 7}, {1, 6}, {2, 5}, {4, 7}}};
  // Includes rows beyond the first band, such as 13, which behaves like 5, and a row number above
  // 32 bits, which would go wrong if it were narrowed.
  for (uint64_t y : {0ull, 1ull, 7ull, 8ull, 13ull, 767ull, 1ull << 40}) {
    EXPECT_EQ(stripes::detail::row_pair(y), expected[y % 8]) << "row " << y;
  }
  // Two of eight columns per row are a quarter of the pixels. Each column must appear twice in a
  // band of eight rows, since otherwise vertical bars at some positions would be sampled less than
  // others.
  for (uint64_t band = 0; band < 4; ++band) {
    std::array<int, 8> rows_of_column{};
    for (uint64_t y = 8 * band; y < 8 * band + 8; ++y)
      for (uint64_t x : stripes::detail::row_pair(y)) ++rows_of_column[x];
    EXPECT_EQ(rows_of_column, (std::array<int, 8>{2, 2, 2, 2, 2, 2, 2, 2})) << "band " << band;
  }
}

// A frame of deterministic grey noise in [low, low + span).
dravik_test::Image noise_frame(uint32_t width, uint32_t height, uint32_t low, uint32_t span) {
  dravik_test::Image img = dravik_test::make_image(width, height, 1);
  uint32_t state = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // The generator starts from a fixed state, so each run sees the same noise. The value is
      // taken from the upper bits, as the lowest bits of such a generator repeat after short
      // cycles. Callers must keep low + span within 256 for the cast to preserve the value.
      state = state * 1664525u + 1013904223u;
      img.at(x, y) = uint8_t(low + (state >> 16) % span);
    }
  return img;
}

// A gradient no working image can give (its values are within 0..255): planes filled
// with it before a call show which pixels the call wrote.
constexpr float kUnwritten = 1.0e6f;

// A workspace whose gradient planes hold kUnwritten, for a working image of `pixels`.
stripes::Workspace marked_workspace(size_t pixels) {
  // The size must match the working image exactly. Were the call to resize the planes, the marks
  // could no longer be trusted, which is why the test checks the size afterwards.
  stripes::Workspace w;
  w.gx.assign(pixels, kUnwritten);
  w.gy.assign(pixels, kUnwritten);
  return w;
}

// The interior columns of working row y where the localizer wrote a gradient.
std::vector<uint64_t> gradient_columns(const stripes::Workspace& w, uint64_t width, uint64_t y) {
  std::vector<uint64_t> out;
  // A pixel counts as written if either plane changed, so one gradient component alone is enough.
  // Border columns are skipped because no gradient is computed there.
  for (uint64_t x = 1; x + 1 < width; ++x)
    if (w.gx[y * width + x] != kUnwritten || w.gy[y * width + x] != kUnwritten) out.push_back(x);
  return out;
}

TEST(SubsampledLocalizer, ModeAndProcessedColumns) {
  const struct {
    const char* what;
    uint32_t width, height, low, span;
    uint64_t working_width;  // the working image's width (its longer side)
    bool subsampled;
  } cases[] = {
      {"working side 512", 512, 300, 0, 256, 512, false},
      {"working side 513, unstretched", 513, 300, 0, 256, 513, true},
      {"source 1000 (working 768), unstretched", 1000, 600, 0, 256, 768, true},
      {"source 1000, grey spread 50: stretched", 1000, 600, 100, 50, 768, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const dravik_test::Image image = noise_frame(c.width, c.height, c.low, c.span);
    const uint64_t ww = c.working_width;
    // The height is scaled with rounding to the nearest integer: 1000 × 600 at width 768 gives
    // (460800 + 500) / 1000 = 461.
    const uint64_t wh = (c.height * ww + c.width / 2) / c.width;
    stripes::Workspace workspace = marked_workspace(ww * wh);
    ASSERT_TRUE(stripes::detect_body<stripes::SubsampledProfile>(view_of(image), stripes::kPrimaryPass, workspace).ok());
    ASSERT_EQ(workspace.gx.size(), ww * wh);
    // Stray counts pixels written outside the row's column pair. A correct share alone would not
    // reveal that the wrong columns were processed.
    size_t processed = 0, interior = 0, stray = 0;
    for (uint64_t y = 1; y + 1 < wh; ++y) {
      const auto& pair = stripes::detail::row_pair(y);
      for (uint64_t x : gradient_columns(workspace, ww, y)) {
        ++processed;
        if (c.subsampled && x % 8 != pair[0] && x % 8 != pair[1]) ++stray;
      }
      interior += ww - 2;
    }
    EXPECT_EQ(stray, 0u);
    // Every processed pixel is written: all interior ones in full mode, a quarter in
    // subsampled mode.
    const double share = double(processed) / double(interior);
    if (c.subsampled) {
      EXPECT_NEAR(share, 0.25, 0.01);
      const std::vector<uint64_t> row1 = gradient_columns(workspace, ww, 1);
      const std::vector<uint64_t> row3 = gradient_columns(workspace, ww, 3);
      const std::vector<uint64_t> row4 = gradient_columns(workspace, ww, 4);
      // The comparisons below read the first four entries, so shorter lists must stop the test
      // here.
      ASSERT_GE(row1.size(), 4u);
      ASSERT_GE(row3.size(), 4u);
      ASSERT_GE(row4.size(), 4u);
      // Row 1 uses columns 2 and 5 of each group of eight. Row 3 uses 0 and 3, but column 0 is the
      // border, so its list starts at 3. Row 4 uses 4 and 7.
      EXPECT_EQ(std::vector<uint64_t>(row1.begin(), row1.begin() + 4), (std::vector<uint64_t>{2, 5, 10, 13}));
      EXPECT_EQ(std::vector<uint64_t>(row3.begin(), row3.begin() + 4), (std::vector<uint64_t>{3, 8, 11, 16}));
      EXPECT_EQ(std::vector<uint64_t>(row4.begin(), row4.begin() + 4), (std::vector<uint64_t>{4, 7, 12, 15}));
    } else {
      EXPECT_EQ(share, 1.0);
    }
  }
  // The full-rate profile never subsamples.
  const dravik_test::Image large = noise_frame(1000, 600, 0, 256);
  stripes::Workspace workspace = marked_workspace(768 * 461);
  ASSERT_TRUE(stripes::detect_body<stripes::FullRateProfile>(view_of(large), stripes::kPrimaryPass, workspace).ok());
  // There are 766 interior columns, while subsampling would leave only about a quarter of them.
  EXPECT_GT(gradient_columns(workspace, 768, 1).size(), 760u);
}

// The localizer reads only what the call itself wrote: planes that hold zeros or
// kUnwritten before the call give the same result, for both profiles and both passes on
// frames with symbols (subsampled on the large unstretched ones).
TEST(SubsampledLocalizer, ReadsOnlyWhatTheCallWrote) {
  const dravik_test::StripesFrame frames[] = {
      dravik_test::ean13_frame(1280, 720, {{640.0, 360.0, 30.0, 3.0, 60}, {300.0, 200.0, 85.0, 2.0, 50}}, 5),
      dravik_test::ean13_frame(2000, 1500, {{900.0, 700.0, 10.0, 4.0, 60}}, 8),
      dravik_test::ean13_frame(500, 300, {{250.0, 150.0, 80.0, 2.0, 50}}, 6),
  };
  const auto run = [](const dravik_test::StripesFrame& f, bool subsampled, const stripes::Pass& pass, float fill) {
    stripes::Workspace w;
    // The planes are filled at the size of the largest frame here. If they were too small, growing
    // them would fill the new part with zeros and hide reads of unwritten pixels.
    for (auto* plane : {&w.working, &w.gx, &w.gy}) plane->assign(2000 * 1500, fill);
    const auto view = view_of(f.image);
    return subsampled ? stripes::detect_body<stripes::SubsampledProfile>(view, pass, w)
                      : stripes::detect_body<stripes::FullRateProfile>(view, pass, w);
  };
  for (const auto& f : frames) {
    for (const bool subsampled : {true, false}) {
      for (const stripes::Pass& pass : {stripes::kPrimaryPass, stripes::kSecondaryPass}) {
        SCOPED_TRACE(testing::Message() << f.image.width << " x " << f.image.height << (subsampled ? " low" : " full")
                                        << " pass " << pass.target);
        const auto zeros = run(f, subsampled, pass, 0.0f);
        const auto marked = run(f, subsampled, pass, kUnwritten);
        ASSERT_TRUE(zeros.ok() && marked.ok());
        // Without proposals the comparison of corners and scores would prove nothing.
        EXPECT_FALSE(zeros->proposals.empty());
        ASSERT_EQ(marked->proposals.size(), zeros->proposals.size());
        for (size_t i = 0; i < zeros->proposals.size(); ++i) {
          EXPECT_EQ(marked->proposals[i].score, zeros->proposals[i].score);
          for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(marked->proposals[i].corners[k].x, zeros->proposals[i].corners[k].x);
            EXPECT_EQ(marked->proposals[i].corners[k].y, zeros->proposals[i].corners[k].y);
          }
        }
        EXPECT_EQ(marked->original_components, zeros->original_components);
        EXPECT_EQ(marked->valid_before_cap, zeros->valid_before_cap);
        EXPECT_EQ(marked->band_refined, zeros->band_refined);
      }
    }
  }
}

TEST(SubsampledLocalizer, ContrastStretchAndModeBounds) {
  // The stretch applies to grey spreads from 8 to 95 inclusive. A nearly flat frame and one with
  // enough contrast are both left as they are.
  const struct {
    int64_t spread;
    bool stretched;
  } spreads[] = {{0, false}, {7, false}, {8, true}, {50, true}, {95, true}, {96, false}, {255, false}};
  for (const auto& c : spreads) EXPECT_EQ(stripes::detail::stretch_applies(c.spread), c.stretched) << c.spread;
  // Subsampling needs at least one side above 512 and no contrast stretch. Either side may be the
  // long one, and a stretch forces the full rate at any size.
  const struct {
    uint64_t w, h;
    bool stretched, subsampled;
  } modes[] = {{512, 512, false, false}, {513, 10, false, true}, {10, 513, false, true},
               {768, 432, false, true},  {768, 432, true, false}, {513, 513, true, false}};
  for (const auto& c : modes)
    EXPECT_EQ(stripes::detail::subsampled_mode(c.w, c.h, c.stretched), c.subsampled) << c.w << "x" << c.h;
}

TEST(SubsampledLocalizer, EdgePointMinimumScalesWithTheWeight) {
  const struct {
    size_t points;
    double weight;
    // The minimum is 80 after multiplying by the weight: 20 × 4 = 80 is searched and 19 × 4 = 76
    // is not. When a quarter of the pixels is sampled, each point stands for four.
    bool searched;
  } cases[] = {{20, 4.0, true}, {19, 4.0, false}, {80, 1.0, true}, {79, 1.0, false}, {0, 4.0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(stripes::detail::enough_edge_points(c.points, c.weight), c.searched) << c.points << " × " << c.weight;
}

TEST(SubsampledLocalizer, StagedAngleSearch) {
  const struct {
    const char* what;
    std::function<double(int)> score;
    std::vector<int> scored;
    int chosen;
  } cases[] = {
      {"peak at -2", [](int k) { return -std::abs(k + 2.0); }, {-4, -2, 0, 2, 4, -3, -1}, -2},
      {"peak at 0", [](int k) { return -std::abs(double(k)); }, {-4, -2, 0, 2, 4, -1, 1}, 0},
      {"peak at 2", [](int k) { return -std::abs(k - 2.0); }, {-4, -2, 0, 2, 4, 1, 3}, 2},
      {"peak at -11", [](int k) { return -std::abs(k + 11.0); }, {-4, -2, 0, 2, 4, -10, -8, -6, -11, -9}, -11},
      {"peak at 11", [](int k) { return -std::abs(k - 11.0); }, {-4, -2, 0, 2, 4, 6, 8, 10, 9, 11}, 11},
      {"peak at -6", [](int k) { return -std::abs(k + 6.0); }, {-4, -2, 0, 2, 4, -10, -8, -6, -7, -5}, -6},
      // Ties keep the offset scored first.
      {"flat", [](int) { return 1.0; }, {-4, -2, 0, 2, 4, -10, -8, -6, -5, -3}, -4},
      {"no score is a number", [](int) { return std::nan(""); }, {-4, -2, 0, 2, 4, -1, 1}, 0},
  };
  for (const auto& c : cases) {
    std::vector<int> scored;
    // The callback records each offset it is asked for, so the test checks the order and number of
    // scorings as well as the answer. When no score is a number, no comparison succeeds and the
    // search stays at 0.
    const int chosen = stripes::detail::staged_angle_offset([&](int k) {
      scored.push_back(k);
      return c.score(k);
    });
    EXPECT_EQ(scored, c.scored) << c.what;
    EXPECT_EQ(chosen, c.chosen) << c.what;
    EXPECT_LE(scored.size(), 10u) << c.what;
  }
}

TEST(SubsampledLocalizer, StagedSearchBinsAtMost2048Points) {
  // Points that all fall on one bin boundary add their whole weight 1 to that bin, so the
  // projection energy is the square of the number of points binned.
  const struct {
    // The step is the count divided by 2048, rounded up, and the points used are the count divided
    // by the step, rounded up. So 2049 points give step 2 and 1025 points, and 4097 give step 3
    // and 1366.
    size_t points, step, binned;
  } cases[] = {{1, 1, 1}, {2048, 1, 2048}, {2049, 2, 1025}, {4096, 2, 2048}, {4097, 3, 1366}};
  std::vector<float> bins(64, 0.0f);
  for (const auto& c : cases) {
    const std::vector<stripes::EdgePoint> points(c.points, stripes::EdgePoint{0.5, 3.0, 1.0});
    const size_t step = stripes::detail::staged_point_step(c.points);
    EXPECT_EQ(step, c.step) << c.points;
    // With cosine 1 and sine 0 the projection is just x, the same for all points. The bins are
    // shared by the cases and not cleared here, so weights left by an earlier case would spoil the
    // exact square.
    const double energy = stripes::detail::projection_energy(points, step, 1.0, 0.0, 10.0, bins);
    EXPECT_EQ(energy, double(c.binned) * double(c.binned)) << c.points;
  }
}

TEST(SubsampledLocalizer, BandFloorDropsToAQuarter) {
  // The expected floor is the larger of 12 / weight and 0.55 × peak. At weight 4 and peak 4, 2.2
  // is below 3, so 3 holds; at peak 10, 5.5 takes over. At weight 1 a peak of 20 gives 11, still
  // under 12.
  const struct {
    double weight, peak, floor;
  } cases[] = {{4.0, 0.0, 3.0},  {4.0, 4.0, 3.0},   {4.0, 10.0, 5.5}, {4.0, 20.0, 11.0},
               {1.0, 0.0, 12.0}, {1.0, 20.0, 12.0}, {1.0, 30.0, 16.5}};
  for (const auto& c : cases)
    EXPECT_EQ(stripes::detail::band_floor(c.weight, c.peak), c.floor) << c.weight << ", peak " << c.peak;
}

TEST(SubsampledLocalizer, BandAngleRefinementKeepsItsEightyPoints) {
  const stripes::Band all{-1e9, 1e9};
  std::vector<stripes::EdgePoint> selected;
  std::vector<float> bins;
  // The minimum here is 80 actual points even for the subsampled profile, unlike the angle search
  // above, where 20 points of weight 4 are enough. The scratch vectors are reused across the
  // counts.
  for (const auto& [count, refits] : std::vector<std::pair<size_t, bool>>{{79, false}, {80, true}, {480, true}}) {
    const BandFixture f(3.0, count);
    const auto low = stripes::refine_band_angle_with<stripes::SubsampledProfile>(f.points, f.gx, f.gy, 200, 0.0, 2.0,
                                                                                1.5, all, selected, bins);
    EXPECT_EQ(low.has_value(), refits) << count;
    // The same rectangle as the full-rate refinement, up to the rounding of its coherence.
    const auto full = stripes::refine_band_angle(f.points, f.gx, f.gy, 200, 0.0, 2.0, 1.5, all);
    // Both versions must agree on whether they refit before either rectangle is read. The skip
    // that follows then covers both being empty.
    ASSERT_EQ(low.has_value(), full.has_value()) << count;
    if (!low) continue;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(low->corners[i].x, full->corners[i].x, 1e-9) << count;
      EXPECT_NEAR(low->corners[i].y, full->corners[i].y, 1e-9) << count;
    }
    EXPECT_NEAR(low->score, full->score, 1e-12) << count;
  }
}

}  // namespace
