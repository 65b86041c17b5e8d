// MaxiCode detection: ring runs, the cross and radial tests, centre merging, the pose
// search with its caps and regions, and whole hexagonal frames through the scan.
#include "multiformat/maxicode_detect.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "multiformat/maxicode.h"
#include "support/cut_renders.h"
#include "support/library.h"
#include "support/maxicode_fixtures.h"
#include "support/sanitized.h"

namespace {

namespace bm = barcode_multiformat;
namespace md = barcode_multiformat::maxicode_detect;
using dravik_test::MaxiFrameStyle;
using dravik_test::MaxiGrid;
using dravik_test::ZintOptions;

ZintOptions mode(int m, std::string primary = {}) {
  ZintOptions o;
  o.option_1 = m;
  o.primary = std::move(primary);
  return o;
}

MaxiGrid grid_of(const std::string& data, const ZintOptions& o = mode(4)) {
  auto g = dravik_test::maxicode_grid(data, o);
  EXPECT_TRUE(g) << data;
  return g ? *g : MaxiGrid(990, 0);
}

// A binary image (1 dark) of a bullseye: light centre of radius 0.57735, then dark, light,
// dark, light, dark rings of equal width out to 4.5 modules of mx × my pixels.
struct Binary {
  uint64_t width = 0, height = 0;
  std::vector<uint8_t> px;
  uint8_t& at(uint64_t x, uint64_t y) { return px[y * width + x]; }
};

Binary bullseye(uint64_t w, uint64_t h, double cx, double cy, double mx, double my) {
  Binary b{w, h, std::vector<uint8_t>(w * h, 0)};
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      const double rho = std::hypot((x + 0.5 - cx) / mx, (y + 0.5 - cy) / my);
      if (rho < 0.57735 || rho > 4.5) continue;
      b.at(x, y) = int((rho - 0.57735) / ((4.5 - 0.57735) / 5.0)) % 2 == 0;
    }
  return b;
}

TEST(MaxiCodeDetect, TemplateIsTheFixedModulesOutsideTheBullseye) {
  const auto points = md::template_points();
  const int dark[][2] = {{0, 28}, {0, 29}, {9, 10}, {9, 11}, {10, 11}, {15, 7}, {16, 8},
                         {16, 20}, {17, 20}, {22, 10}, {22, 17}, {23, 10}, {23, 17}};
  const int light[][2] = {{9, 17}, {10, 17}, {10, 18}, {11, 11}, {16, 7}, {16, 9},
                          {16, 19}, {16, 21}, {21, 11}, {21, 16}, {22, 11}, {23, 16}};
  std::vector<std::pair<int, bool>> expected;  // (index, dark)
  for (const auto& p : dark) expected.emplace_back(p[0] * 30 + p[1], true);
  for (const auto& p : light) expected.emplace_back(p[0] * 30 + p[1], false);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const int r = expected[i].first / 30, c = expected[i].first % 30;
    EXPECT_FLOAT_EQ(points[i].dx, float(r % 2) * 0.5f + float(c - 14)) << r << "," << c;
    EXPECT_FLOAT_EQ(points[i].dy, float(r - 16) * 0.8660254f) << r << "," << c;
    EXPECT_EQ(points[i].dark, expected[i].second) << r << "," << c;
  }
}

TEST(MaxiCodeDetect, RingRuns) {
  using Runs = std::array<float, 11>;
  struct Case {
    const char* name;
    Runs runs;
    std::optional<float> module;
  } cases[] = {
      {"even", {3, 3, 3, 3, 3, 4, 3, 3, 3, 3, 3}, 34.0f / 9.0f},
      {"outer_3_and_5_count_as_3", {3, 3, 3, 3, 3, 4, 3, 3, 3, 3, 5}, 34.0f / 9.0f},
      {"outer_5_and_3_count_as_3", {5, 3, 3, 3, 3, 4, 3, 3, 3, 3, 3}, 34.0f / 9.0f},
      {"outer_3_and_4_stay", {3, 3, 3, 3, 3, 4, 3, 3, 3, 3, 4}, 35.0f / 9.0f},
      {"centre_below_0.6", {3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3}, std::nullopt},
      {"centre_above_3", {3, 3, 3, 3, 3, 20, 3, 3, 3, 3, 3}, std::nullopt},
      {"module_exactly_1", {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 1, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f}, 1.0f},
      {"module_below_1", {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 1, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f}, std::nullopt},
      {"inner_ring_too_wide", {3, 3, 3, 3, 8, 4, 3, 3, 3, 3, 3}, std::nullopt},
      {"inner_ring_missing", {3, 3, 3, 3, 3, 4, 0.5f, 3, 3, 3, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto w = md::ring_runs(c.runs);
    ASSERT_EQ(bool(w), bool(c.module)) << c.name;
    if (w) EXPECT_FLOAT_EQ(*w, *c.module) << c.name;
  }
}

// The row scan's quick test refuses no runs that ring_runs accepts: random runs around
// the ring proportions at every module size, many at the edges of the tolerances and of
// the outer-run rule, and it does refuse most of the runs that ring_runs refuses.
TEST(MaxiCodeDetect, QuickRingTestKeepsEveryRing) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> spread(-0.75, 0.75), centre(0.4, 3.3);
  size_t accepted = 0, refused = 0, refused_quickly = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const double module = 0.9 + double(trial % 40) * 0.35;
    std::array<uint64_t, 11> lengths{};
    for (size_t i = 0; i < 11; ++i) {
      const double ratio = i == 5 ? centre(rng) : 0.78453 + spread(rng);
      lengths[i] = uint64_t(std::max(0.0, std::round(module * ratio)));
    }
    if (trial % 3 == 0) lengths[10] = lengths[0] + uint64_t(rng() % 3) * (lengths[0] / 2 + 1);
    std::array<float, 11> runs{};
    for (size_t i = 0; i < 11; ++i) runs[i] = float(lengths[i]);
    const bool ring = md::ring_runs(runs).has_value();
    const bool possible = md::ring_runs_possible(lengths);
    if (ring) {
      ++accepted;
      ASSERT_TRUE(possible) << trial;
    } else {
      ++refused;
      refused_quickly += !possible;
    }
  }
  EXPECT_GT(accepted, 1000u);
  EXPECT_GT(refused_quickly, refused * 9 / 10);
}

TEST(MaxiCodeDetect, CrossWalksBothAxes) {
  auto b = bullseye(120, 100, 60.0, 50.0, 6.0, 5.0);
  const auto v = md::cross(b.px, b.width, b.height, 60, 50, true);
  ASSERT_TRUE(v.found);
  EXPECT_NEAR(v.centre, 50.0f, 0.6f);
  EXPECT_NEAR(v.module, 5.0f, 0.4f);
  EXPECT_NEAR(v.centre_ratio, 1.1547f, 0.3f);
  const auto h = md::cross(b.px, b.width, b.height, 60, 50, false);
  ASSERT_TRUE(h.found);
  EXPECT_NEAR(h.centre, 60.0f, 0.6f);
  EXPECT_NEAR(h.module, 6.0f, 0.4f);
  // A dark start, a start outside the image, and rings cut by the border.
  EXPECT_FALSE(md::cross(b.px, b.width, b.height, 60, 45, true).found);
  EXPECT_FALSE(md::cross(b.px, b.width, b.height, 120, 50, true).found);
  EXPECT_FALSE(md::cross(b.px, b.width, b.height, 60, 100, false).found);
  auto edge = bullseye(60, 100, 20.0, 50.0, 6.0, 5.0);
  EXPECT_FALSE(md::cross(edge.px, edge.width, edge.height, 20, 50, false).found);
  EXPECT_TRUE(md::cross(edge.px, edge.width, edge.height, 20, 50, true).found);
}

TEST(MaxiCodeDetect, RadialTestAllowsSixteenMismatches) {
  // Large modules so that each direction's samples can be spoiled alone: painting a thin
  // wedge light spoils its three dark samples, painting it dark (beyond the centre probe)
  // its two light ones.
  const double m = 12.0, c = 100.0;
  const float g = 2.0f * 0.57735f;
  const auto spoil = [&](int light_wedges, int dark_wedges) {
    auto b = bullseye(200, 200, c, c, m, m);
    for (uint64_t y = 0; y < b.height; ++y)
      for (uint64_t x = 0; x < b.width; ++x) {
        const double dx = x + 0.5 - c, dy = y + 0.5 - c;
        const double r = std::hypot(dx, dy) / m;
        if (r < 0.45 || r > 4.8) continue;
        double a = std::atan2(dy, dx) / (2 * M_PI) * 16.0;
        if (a < 0) a += 16.0;
        const int i = int(std::lround(a)) % 16;
        if (std::fabs(a - std::round(a)) > 0.15) continue;
        if (i < light_wedges) b.at(x, y) = 0;
        else if (i < light_wedges + dark_wedges) b.at(x, y) = 1;
      }
    return md::radial_test(b.px, b.width, b.height, float(c), float(c), float(m), float(m), g, g);
  };
  EXPECT_TRUE(spoil(0, 0));
  EXPECT_TRUE(spoil(4, 2));   // 12 + 4 = 16
  EXPECT_FALSE(spoil(5, 1));  // 15 + 2 = 17
  EXPECT_FALSE(spoil(6, 0));  // 18
  // Samples outside the image are mismatches: a centre at the left border loses the
  // left half of its rings.
  auto b = bullseye(200, 200, c, c, m, m);
  EXPECT_FALSE(md::radial_test(b.px, b.width, b.height, 2.0f, float(c), float(m), float(m), g, g));
}

TEST(MaxiCodeDetect, CentresMergeAndSortByHits) {
  // A small and a large bullseye: one centre each, the large one (more rows) first, its
  // position the mean of its hits.
  auto b = bullseye(400, 200, 100.0, 100.0, 4.0, 4.0);
  const auto large = bullseye(400, 200, 300.0, 100.0, 9.0, 9.0);
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] |= large.px[i];
  const auto centres = md::centers_with_rows(b.px, b.width, b.height, nullptr);
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_GT(centres[0].count, centres[1].count);
  EXPECT_GT(centres[1].count, 1u);
  EXPECT_NEAR(centres[0].x, 300.0f, 1.0f);
  EXPECT_NEAR(centres[0].y, 100.0f, 1.0f);
  EXPECT_NEAR(centres[0].mx, 9.0f, 0.5f);
  EXPECT_NEAR(centres[1].x, 100.0f, 1.0f);
  EXPECT_NEAR(centres[1].my, 4.0f, 0.5f);
  // Stretched bullseyes: horizontal module 1.8 × the vertical one is found, 2.2 × is not.
  const auto wide = bullseye(300, 200, 150.0, 100.0, 1.8 * 5.0, 5.0);
  EXPECT_EQ(md::centers_with_rows(wide.px, wide.width, wide.height, nullptr).size(), 1u);
  const auto wider = bullseye(300, 200, 150.0, 100.0, 2.2 * 5.0, 5.0);
  EXPECT_TRUE(md::centers_with_rows(wider.px, wider.width, wider.height, nullptr).empty());
  // Short images and an image smaller than its size say.
  EXPECT_TRUE(md::centers_with_rows(std::vector<uint8_t>(10, 0), 10, 2, nullptr).empty());
}

TEST(MaxiCodeDetect, RadialTestsRunOutOnCheckerboards) {
  // A 1-pixel checkerboard passes the ring runs and both crosses at every light pixel of
  // every row: the scan stops where the radial tests allowed run out, and says so. A
  // frame of bullseyes and vertical stripes (long light runs down the columns, walked
  // once each) is scanned alike with and without an allowance that suffices.
  Binary board{200, 200, std::vector<uint8_t>(200 * 200)};
  for (uint64_t y = 0; y < board.height; ++y)
    for (uint64_t x = 0; x < board.width; ++x) board.at(x, y) = (x + y) % 2;
  md::RowScan scan{5000, false, {}};
  md::centers_with_rows(board.px, board.width, board.height, nullptr, &scan);
  EXPECT_TRUE(scan.exhausted);
  EXPECT_EQ(scan.radial_tests_left, 0u);

  auto b = bullseye(400, 300, 100.0, 100.0, 6.0, 6.0);
  const auto other = bullseye(400, 300, 300.0, 150.0, 4.0, 4.5);
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] |= other.px[i];
  for (uint64_t y = 200; y < 300; ++y)
    for (uint64_t x = 0; x < 400; ++x) b.at(x, y) = (x / 3) % 2;
  const auto unbounded = md::centers_with_rows(b.px, b.width, b.height, nullptr);
  ASSERT_EQ(unbounded.size(), 2u);
  md::RowScan ample{1'000'000, false, {}};
  const auto bounded = md::centers_with_rows(b.px, b.width, b.height, nullptr, &ample);
  EXPECT_FALSE(ample.exhausted);
  EXPECT_LT(ample.radial_tests_left, 1'000'000u);
  ASSERT_EQ(bounded.size(), unbounded.size());
  for (size_t i = 0; i < bounded.size(); ++i) {
    EXPECT_EQ(bounded[i].count, unbounded[i].count);
    EXPECT_EQ(bounded[i].x, unbounded[i].x);
    EXPECT_EQ(bounded[i].y, unbounded[i].y);
    EXPECT_EQ(bounded[i].mx, unbounded[i].mx);
    EXPECT_EQ(bounded[i].my, unbounded[i].my);
  }
}

// Detection over a grey frame through the scan's image cache.
struct Detected {
  bm::Found found;
  bm::regions::Regions regions;
};

Detected detect(const dravik_test::MaxiFrame& f) {
  Detected d;
  bm::binarization::Images images(f.grey, f.width, f.height);
  d.found = md::detect(f.width, f.height, d.regions, images);
  return d;
}

MaxiFrameStyle clean(double px) {
  MaxiFrameStyle s;
  s.px_per_module = px;
  s.clutter = false;
  return s;
}

TEST(MaxiCodeDetect, FewMismatchesAddARegion) {
  // Spoiled fixed modules: two light dark-template modules leave a best pose with 2
  // mismatches (a region scored 0.92), three leave none below 3 (no region); both decode.
  const MaxiGrid good = grid_of("REGION TEST");
  for (int spoiled : {0, 2, 3}) {
    SCOPED_TRACE(spoiled);
    MaxiGrid g = good;
    const int cells[][2] = {{9, 10}, {15, 7}, {22, 17}};
    for (int i = 0; i < spoiled; ++i) g[cells[i][0] * 30 + cells[i][1]] = 0;
    const auto d = detect(dravik_test::maxicode_frame(g, clean(6.0)));
    ASSERT_EQ(d.found.detections.size(), 1u);
    EXPECT_EQ(d.found.detections[0].text, "REGION TEST");
    if (spoiled < 3) {
      ASSERT_EQ(d.regions.regions.size(), 1u);
      EXPECT_EQ(d.regions.regions[0].format, "MaxiCode");
      EXPECT_FLOAT_EQ(d.regions.regions[0].localization_score, 1.0f - float(spoiled) / 25.0f);
    } else {
      EXPECT_TRUE(d.regions.regions.empty());
    }
  }
}

TEST(MaxiCodeDetect, DetectionCarriesCorrectionsAndHits) {
  // Four changed codewords (two primary, one in each secondary half): error 4; support is
  // the centre's hit count; the polygon is the symbol's outline about the bullseye.
  MaxiGrid g = grid_of("CORRECTED FOUR");
  auto cw = dravik_test::maxicode_codewords(g);
  for (size_t i : {3u, 7u, 40u, 41u}) cw[i] ^= 0x21;
  dravik_test::set_maxicode_codewords(g, cw);
  const auto f = dravik_test::maxicode_frame(g, clean(6.0));
  bm::binarization::Images images(f.grey, f.width, f.height);
  const auto centres = md::centers_with_rows(images.get(0), f.width, f.height, nullptr);
  ASSERT_EQ(centres.size(), 1u);
  bm::regions::Regions regions;
  const auto found = md::detect(f.width, f.height, regions, images);
  ASSERT_EQ(found.detections.size(), 1u);
  const auto& d = found.detections[0];
  EXPECT_EQ(d.format, "MaxiCode");
  EXPECT_EQ(d.text, "CORRECTED FOUR");
  ASSERT_TRUE(d.bytes);
  EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), "CORRECTED FOUR");
  EXPECT_EQ(d.error, 4.0f);
  EXPECT_EQ(d.support, centres[0].count);
  EXPECT_FALSE(d.reader_initialization);
  EXPECT_FALSE(d.gs1);
  EXPECT_NEAR(d.polygon[0].x, 320.0f - 14.5f * 6.0f, 3.0f);
  EXPECT_NEAR(d.polygon[0].y, 240.0f - 14.433757f * 6.0f, 3.0f);
  EXPECT_NEAR(d.polygon[2].x, 320.0f + 15.5f * 6.0f, 3.0f);
  EXPECT_NEAR(d.polygon[2].y, 240.0f + 14.433757f * 6.0f, 3.0f);
}

TEST(MaxiCodeDetect, CentreCap) {
  // 32 large bare bullseyes (many hits each) and one small symbol (few hits): the symbol
  // is the 33rd centre and is not read; with 31 bullseyes it is.
  MaxiFrameStyle s = clean(3.0);
  s.width = 1280;
  s.height = 720;
  s.cx = 70;
  s.cy = 70;
  const auto frame = dravik_test::maxicode_frame(grid_of("SMALL"), s);
  for (int bare : {31, 32}) {
    SCOPED_TRACE(bare);
    auto f = frame;
    for (int i = 0; i < bare; ++i) {
      const auto b = bullseye(80, 80, 40.0, 40.0, 8.0, 8.0);
      const uint64_t x0 = 200 + 100 * (i % 10), y0 = 30 + 100 * (i / 10);
      for (uint64_t y = 0; y < 80; ++y)
        for (uint64_t x = 0; x < 80; ++x) f.grey[(y0 + y) * f.width + x0 + x] = b.px[y * 80 + x] ? 20 : 235;
    }
    const auto d = detect(f);
    if (bare == 32) {
      EXPECT_TRUE(d.found.detections.empty());
      EXPECT_TRUE(d.found.limited);
    } else {
      ASSERT_EQ(d.found.detections.size(), 1u);
      EXPECT_EQ(d.found.detections[0].text, "SMALL");
    }
  }
}

TEST(MaxiCodeDetect, PoseCap) {
  // A sharp symbol at 6 px a module fits many rotations and scales within 5 mismatches:
  // more than 32 poses, so the limit flag is set, and the best of them reads.
  const auto f = dravik_test::maxicode_frame(grid_of("POSES"), clean(6.0));
  bm::binarization::Images images(f.grey, f.width, f.height);
  const auto image = images.get(0);
  const auto centres = md::centers_with_rows(image, f.width, f.height, nullptr);
  ASSERT_EQ(centres.size(), 1u);
  const auto points = md::template_points();
  size_t poses = 0;
  for (int deg = 0; deg < 360; ++deg)
    for (float s : {0.94f, 0.97f, 1.0f, 1.03f, 1.06f}) {
      const float t = float(deg) * 0.017453292f, cs = std::cos(t), sn = std::sin(t);
      const auto& c = centres[0];
      const md::MaxiCodePose p{0, s * c.mx * cs, -(s * c.mx * sn), c.x, s * c.my * sn, s * c.my * cs, c.y};
      poses += md::pose_mismatches(image, f.width, f.height, points, p, 6) <= 5;
    }
  EXPECT_GT(poses, 32u);
  bm::regions::Regions regions;
  const auto found = md::detect(f.width, f.height, regions, images);
  ASSERT_EQ(found.detections.size(), 1u);
  EXPECT_EQ(found.detections[0].text, "POSES");
  EXPECT_TRUE(found.limited);
}

TEST(MaxiCodeDetect, SymbolsCutByTheFrameEdge) {
  // Nothing is known of a module whose centre lies beyond the border: its codeword is
  // read light, and a block is read only while such codewords are at most half its check
  // words, so that error correction restores them. A symbol cut by a column or two reads,
  // its outline its grid's; one whose module centres all lie inside has its outline in
  // the frame; one cut deeper is not read (as light, its missing blocks once decoded as
  // a valid block of padding).
  struct Case {
    double left_edge;  // the outline's left side, pixels from the border (4 px a column)
    int mode;          // 4: 20 check words a secondary half, 5: 28
    bool read;
  };
  const Case cases[] = {
      {20.0, 4, true}, {-1.0, 4, true}, {-2.5, 4, true}, {-6.0, 4, true},
      // Three columns of even rows beyond the border: 11 codewords of each half unknown.
      {-12.0, 4, false}, {-12.0, 5, true}, {-24.0, 5, false}, {-40.0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left_edge) + " px, mode " + std::to_string(c.mode));
    MaxiFrameStyle s = clean(4.0);
    s.cx = 14.5 * 4.0 + c.left_edge;
    const auto d = detect(dravik_test::maxicode_frame(grid_of("EDGE OF THE FRAME", mode(c.mode)), s));
    if (!c.read) {
      EXPECT_TRUE(d.found.detections.empty());
      continue;
    }
    ASSERT_EQ(d.found.detections.size(), 1u);
    EXPECT_EQ(d.found.detections[0].text, "EDGE OF THE FRAME");
    // Inside while the centres of the leftmost modules (half a column in) are, and taken
    // onto the edge within half a module and a pixel of it.
    const bm::Quad& q = d.found.detections[0].polygon;
    const bool inside = c.left_edge >= -3.0;
    EXPECT_NEAR(std::min(q[0].x, q[3].x), inside ? std::max(c.left_edge, 0.0) : c.left_edge, 2.0);
    if (inside)
      for (const auto& p : q) EXPECT_GE(p.x, 0.0f);
  }
  // A centre at the very border finds nothing.
  MaxiFrameStyle s = clean(4.0);
  s.cx = 1.0;
  EXPECT_TRUE(detect(dravik_test::maxicode_frame(grid_of("EDGE"), s)).found.detections.empty());
}

TEST(MaxiCodeDetect, SamplingMarksUnknownDataModules) {
  // A pose whose grid reaches past the right border leaves the data modules whose centres
  // lie beyond it unknown, and only those; the same pose inside samples everything.
  const auto f = dravik_test::maxicode_frame(grid_of("UNKNOWN"), clean(4.0));
  const md::MaxiCodePose pose{0, 4.0f, 0.0f, 320.0f, 0.0f, 4.0f, 240.0f};
  std::vector<uint8_t> grid(990);
  bm::binarization::Images images(f.grey, f.width, f.height);
  const auto image = images.get(0);
  EXPECT_EQ(md::sample_grid(image, f.width, f.height, md::grid_map(pose), grid), 0u);
  EXPECT_EQ(std::count(grid.begin(), grid.end(), bm::maxicode::kUnknownModule), 0);
  md::MaxiCodePose shifted = pose;
  shifted.x0 = float(f.width) - 14.0f * 4.0f;  // column 29 of even rows beyond the border
  const size_t unknown = md::sample_grid(image, f.width, f.height, md::grid_map(shifted), grid);
  const auto& bits = bm::maxicode::MAXICODE_BIT_MAP();
  size_t expected = 0;
  for (size_t r = 0; r < 33; ++r)
    for (size_t c = 0; c < 30; ++c) {
      const float x = shifted.x0 + 4.0f * (float(r % 2) * 0.5f + float(c) - 14.0f);
      const bool beyond = x >= float(f.width) && bits[r * 30 + c] != 0;
      expected += beyond;
      EXPECT_EQ(grid[r * 30 + c] == bm::maxicode::kUnknownModule, beyond) << r << ", " << c;
    }
  EXPECT_EQ(unknown, expected);
  EXPECT_GT(unknown, 0u);
  // The grid map of a pose maps offsets exactly as the pose does.
  const md::GridMap m = md::grid_map(pose);
  const bm::Point p = m.map(-14.5f, 13.856406f);
  EXPECT_EQ(p.x, 4.0f * -14.5f + 0.0f * 13.856406f + 320.0f);
  EXPECT_EQ(p.y, 0.0f * -14.5f + 4.0f * 13.856406f + 240.0f);
}

TEST(MaxiCodeDetect, TwoSymbolsTwoDetections) {
  // Each symbol is found in both the global and the local image; the second centre of a
  // decoded symbol is skipped, so each reads once.
  MaxiFrameStyle a = clean(4.0), b = clean(4.0);
  a.cx = 170, a.cy = 240, a.clutter = true, a.noise = 3;
  b.cx = 470, b.cy = 240, b.degrees = 30;
  const auto f = dravik_test::maxicode_frame({{grid_of("FIRST"), a}, {grid_of("SECOND"), b}});
  bm::binarization::Images images(f.grey, f.width, f.height);
  ASSERT_FALSE(images.local_equals_global());
  EXPECT_EQ(md::centers_with_rows(images.get(0), f.width, f.height, nullptr).size(), 2u);
  EXPECT_EQ(md::centers_with_rows(images.get(1), f.width, f.height, nullptr).size(), 2u);
  const auto d = detect(f);
  ASSERT_EQ(d.found.detections.size(), 2u);
  EXPECT_EQ(d.found.detections[0].text, "FIRST");
  EXPECT_EQ(d.found.detections[1].text, "SECOND");
}

// The multi-format scan through the very-high library, MaxiCode only (bit 17).
struct Host {
  const dravik_test::ScanApi api{dravik_test::very_high()};
  uint64_t scanner = 0;
  Host() { api.create(&scanner); }
  ~Host() { api.destroy(scanner); }

  // The document's barcodes.
  nlohmann::json scan(const dravik_test::MaxiFrame& f) const {
    uint64_t result = 0;
    EXPECT_EQ(api.scan_formats(scanner, f.grey.data(), f.grey.size(), f.width, f.height, 1, f.width, 0, 1u << 17,
                               &result),
              0u);
    const auto doc = nlohmann::json::parse(api.json(result));
    api.result_destroy(result);
    return doc["scan"]["barcodes"];
  }
};

// Whether the barcodes hold exactly one MaxiCode read with these bytes.
bool reads(const nlohmann::json& barcodes, const std::string& bytes) {
  size_t hits = 0;
  for (const auto& b : barcodes) {
    if (b["format"] != "MaxiCode") continue;
    const auto got = b["bytes"].get<std::vector<uint8_t>>();
    hits += std::string(got.begin(), got.end()) == bytes;
  }
  return hits == 1 && barcodes.size() == 1;
}

TEST(MaxiCodeScan, ReadRates) {
  // Every mode at every scale and rotation in both frame sizes, in cluttered, noisy frames;
  // the cases take turns at a plain view, a 10° perspective tilt and a blur of 0.3 module.
  const std::string gs = "\x1D";
  struct Symbol {
    const char* name;
    std::string data;
    ZintOptions options;
    std::string bytes;
  };
  const Symbol symbols[] = {
      {"mode2", "MODE TWO", mode(2, "152382802840001"), "152382802" + gs + "840" + gs + "001" + gs + "MODE TWO"},
      {"mode3", "Mode three", mode(3, "B1050 056999"), "B1050" + gs + "056" + gs + "999" + gs + "Mode three"},
      {"mode4", "HELLO WORLD", mode(4), "HELLO WORLD"},
      {"mode6", "READER INIT", mode(6), "READER INIT"},
  };
  struct Variant {
    const char* name;
    double tilt, blur;
  };
  const Variant variants[] = {{"plain", 0, 0.15}, {"tilt10", 10, 0.15}, {"blur0.3", 0, 0.3}};
  Host host;
  size_t total = 0, read = 0, turn = 0;
  for (const auto& sym : symbols) {
    const MaxiGrid grid = grid_of(sym.data, sym.options);
    for (const auto& size : {std::array<uint32_t, 2>{640, 480}, std::array<uint32_t, 2>{1280, 720}}) {
      std::array<size_t, 3> case_total{}, case_read{};
      for (double px : {3.0, 4.0, 6.0}) {
        for (double deg : {0.0, 37.0, 90.0, 180.0, 300.0}) {
          // Under the sanitizers every fourth case, which still takes turns at the variants.
          const size_t t = turn++, vi = t % 3;
          if (t % dravik_test::sanitized_stride(4) != 0) continue;
          const Variant& v = variants[vi];
          MaxiFrameStyle s;
          s.width = size[0], s.height = size[1];
          s.px_per_module = px, s.degrees = deg, s.tilt_degrees = v.tilt, s.blur = v.blur, s.noise = 4;
          s.seed = uint32_t(px * 1000 + deg);
          const auto barcodes = host.scan(dravik_test::maxicode_frame(grid, s));
          const bool ok = reads(barcodes, sym.bytes);
          if (vi == 0) EXPECT_TRUE(ok) << sym.name << " " << size[0] << " " << px << " px " << deg << "° " << v.name << "\n"
                          << barcodes.dump();
          ++case_total[vi];
          case_read[vi] += ok;
          if (ok && sym.options.option_1 == 6) EXPECT_EQ(barcodes[0].value("readerInitialization", false), true);
        }
      }
      for (size_t vi = 0; vi < 3; ++vi) {
        std::printf("read rate %-6s %4ux%-4u %-8s %zu/%zu\n", sym.name, size[0], size[1], variants[vi].name,
                    case_read[vi], case_total[vi]);
        total += case_total[vi], read += case_read[vi];
      }
    }
  }
  std::printf("read rate total %zu/%zu\n", read, total);
  // The affine pose cannot follow every blurred or tilted view; nearly all read.
  EXPECT_GE(read * 100, total * 95);
}

TEST(MaxiCodeScan, RobustnessSymbolsKeepTheirBytes) {
  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  Host host;
  for (const std::string& data : {std::string("robustness"), hostile}) {
    MaxiFrameStyle s;
    s.degrees = 20, s.noise = 3, s.blur = 0.15;
    ZintOptions o;
    o.input_mode = DATA_MODE;
    EXPECT_TRUE(reads(host.scan(dravik_test::maxicode_frame(grid_of(data, o), s)), data)) << data;
  }
}

// A grey frame with the size of its buffer.
struct Grey {
  std::vector<uint8_t> px;
  uint32_t width = 0, height = 0;
};

// A fixture of tests/fixtures/misreads.
Grey misread(const std::string& file) {
  const std::string path = std::string(DRAVIK_SOURCE_DIR) + "/tests/fixtures/misreads/" + file;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  EXPECT_NE(px, nullptr) << path;
  if (!px) return {};
  Grey g{std::vector<uint8_t>(px, px + size_t(w) * size_t(h)), uint32_t(w), uint32_t(h)};
  stbi_image_free(px);
  return g;
}

// The reads of a scan through the very-high library: format, text, corners.
struct Read {
  std::string format, text;
  std::array<std::array<double, 2>, 4> corners{};
};
std::vector<Read> scan_reads(const Grey& g, uint32_t formats, uint32_t options) {
  const dravik_test::ScanApi api(dravik_test::very_high());
  uint64_t scanner = 0, result = 0;
  EXPECT_EQ(api.create(&scanner), 0u);
  EXPECT_EQ(api.scan_formats(scanner, g.px.data(), g.px.size(), g.width, g.height, 1, g.width, options, formats,
                             &result),
            0u);
  barcode_info info{};
  api.result_info(result, &info);
  std::vector<Read> reads;
  for (uint64_t k = 0; k < info.barcode_count; ++k) {
    barcode_record rec{};
    api.result_read(result, k, &rec);
    Read r{rec.format, api.text(result, k), {}};
    const double* c = &rec.x0;
    for (size_t i = 0; i < 4; ++i) r.corners[i] = {c[2 * i], c[2 * i + 1]};
    reads.push_back(r);
  }
  api.result_destroy(result);
  api.destroy(scanner);
  return reads;
}

// Every corner within the frame, give or take half a pixel.
void expect_within(const Read& r, const Grey& g) {
  for (const auto& c : r.corners) {
    EXPECT_GE(c[0], -0.5);
    EXPECT_LE(c[0], g.width + 0.5);
    EXPECT_GE(c[1], -0.5);
    EXPECT_LE(c[1], g.height + 0.5);
  }
}

// libzint's own raster turned by `degrees` about the frame's centre, drawn with a
// perspective that makes the right side `right` times as tall as the left, then blurred.
Grey raster_frame(const dravik_test::ModuleMatrix& raster, double degrees, double right, double blur, float dark,
                  float light) {
  const double side = std::hypot(raster.cols, raster.rows) + 40.0;
  const uint32_t n = uint32_t(std::ceil(side));
  dravik_test::Canvas canvas(n, n, light);
  const double c = std::cos(degrees * M_PI / 180.0), s = std::sin(degrees * M_PI / 180.0);
  std::array<std::array<double, 2>, 4> quad{};
  const double hw = raster.cols / 2.0, hh = raster.rows / 2.0;
  const std::array<std::array<double, 2>, 4> plane = {{{-hw, -hh}, {hw, -hh * right}, {hw, hh * right}, {-hw, hh}}};
  for (size_t k = 0; k < 4; ++k)
    quad[k] = {n / 2.0 + c * plane[k][0] - s * plane[k][1], n / 2.0 + s * plane[k][0] + c * plane[k][1]};
  dravik_test::RenderStyle style;
  style.dark = dark;
  style.light = light;
  dravik_test::render(canvas, raster, dravik_test::Homography::rect_to_quad(raster.cols, raster.rows, quad), style);
  if (blur > 0.0) dravik_test::gaussian_blur(canvas, blur);
  return {dravik_test::to_grey_bytes(canvas), n, n};
}

TEST(MaxiCodeScan, LibzintRastersAtThreeToSixPixelsAColumn) {
  // libzint puts hexagon rows at whole pixels: at scales 0.3, 0.4 and 0.6 (3, 4 and 6
  // pixels a column) the row pitch is 1.0, 0.75 and 0.83 of the column pitch, where a
  // printed symbol has 0.866, and the bullseye is drawn to its own rounding. From 4
  // pixels a column every clean raster reads, at every turn, in perspective (the far side
  // 0.9 of the near one) and in low contrast; at 3 pixels and blurred they read or give
  // nothing, never another text, and most of them read.
  struct Variant {
    const char* name;
    double degrees, right, blur;
    float dark, light;
    bool clean;
  };
  const Variant variants[] = {
      {"upright", 0, 1.0, 0.0, 0, 255, true},     {"turned 45°", 45, 1.0, 0.0, 0, 255, true},
      {"turned 90°", 90, 1.0, 0.0, 0, 255, true}, {"turned 180°", 180, 1.0, 0.0, 0, 255, true},
      {"tilted", 0, 0.9, 0.0, 0, 255, true},      {"grey 97-158", 0, 1.0, 0.0, 97, 158, true},
      {"blur 1 px", 0, 1.0, 1.0, 0, 255, false},
  };
  const std::string messages[] = {"HELLO MAXICODE 12345", "Lorem ipsum dolor sit amet, 0123456789 consectetur"};
  size_t optional = 0, optional_read = 0;
  for (const std::string& message : messages) {
    for (float scale : {0.3f, 0.4f, 0.6f}) {
      const auto raster = dravik_test::maxicode_raster(message, scale, mode(4));
      ASSERT_TRUE(raster);
      for (const Variant& v : variants) {
        SCOPED_TRACE(message + " at scale " + std::to_string(scale) + ", " + v.name);
        const Grey g = raster_frame(*raster, v.degrees, v.right, v.blur, v.dark, v.light);
        const auto reads = scan_reads(g, 1u << 17, 0);
        ASSERT_LE(reads.size(), 1u);
        const bool must_read = v.clean && scale >= 0.4f;
        if (must_read) EXPECT_EQ(reads.size(), 1u);
        optional += !must_read;
        if (reads.empty()) continue;
        optional_read += !must_read;
        EXPECT_EQ(reads[0].text, message);
        expect_within(reads[0], g);
      }
    }
  }
  EXPECT_GE(optional_read * 2, optional);
}

TEST(MaxiCodeScan, CutSymbolTable) {
  // libzint's rasters (6 and 10 pixels a column) cut by each frame edge: cut by a column
  // or two every one reads its text, the modules beyond the edge read light and restored
  // by error correction; cut by five columns, its blocks hold more unknown codewords than
  // half their check words and nothing is read (light, they once read as padding).
  std::vector<std::pair<dravik_test::CutCase, bool>> cases;  // the case, and whether it reads
  for (const int m : {4, 5})
    for (const double scale : {0.6, 1.0}) {
      const double column = dravik_test::maxicode_column_px(scale);
      for (const dravik_test::CutSide side : {dravik_test::CutSide::kLeft, dravik_test::CutSide::kRight,
                                              dravik_test::CutSide::kTop, dravik_test::CutSide::kBottom})
        for (const double columns : {0.0, 1.0, 2.0, 5.0}) {
          dravik_test::CutCase c;
          c.maxicode = true, c.mode = m, c.scale = scale, c.side = side, c.depth = std::round(columns * column);
          c.text = "CUT BY THE FRAME EDGE 0042";
          cases.emplace_back(c, columns <= 2.0);
        }
    }
  const dravik_test::ScanApi api(dravik_test::very_high());
  // Under the sanitizers every third case: each mode, scale, side and depth still appears.
  for (const auto& [c, reads] : dravik_test::sanitized_subset(cases, 3)) {
    SCOPED_TRACE(dravik_test::cut_case_name(c));
    const dravik_test::CutFrame frame = dravik_test::cut_frame(c);
    ASSERT_FALSE(frame.grey.empty());
    const dravik_test::CutOutcome o = dravik_test::scan_cut(api, c, frame, 1u << 17, 0);
    EXPECT_EQ(o.wrong, 0u);
    EXPECT_EQ(o.right, reads);
  }
}

TEST(MaxiCodeScan, OutlinesStayWithinTheFrame) {
  // A raster without quiet zone fills its frame (scale 3: 897 × 831); the outline of
  // ideal hexagons around the drawn ones would reach 15 pixels beyond it. The fixture is
  // a clean symbol that touches the top and bottom of its frame.
  const auto raster = dravik_test::maxicode_raster("15", 3.0f, mode(4));
  ASSERT_TRUE(raster);
  Grey full{std::vector<uint8_t>(raster->dark.size()), uint32_t(raster->cols), uint32_t(raster->rows)};
  const Grey& frame = full;
  for (size_t i = 0; i < full.px.size(); ++i) full.px[i] = raster->dark[i] ? 0 : 255;
  const Grey fixture = misread("maxicode-outline.png");
  for (const Grey* g : {&frame, &fixture}) {
    const auto reads = scan_reads(*g, 1u << 17, 2);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "15");
    expect_within(reads[0], *g);
  }
}

TEST(MaxiCodeScan, MisreadFixtures) {
  const std::string code = "05632493908759954067460391506013939011904694308167";
  struct Case {
    const char* file;
    uint32_t formats, options;
    std::vector<std::string> reads;  // format and text, in order
  };
  const Case cases[] = {
      // The bullseye is no Aztec rune, with every 2D format or with Aztec alone.
      {"maxicode-rune.png", 0x21E00, 2, {"MaxiCode", code}},
      {"maxicode-rune.png", 0x1000, 0, {}},
      // With single result the MaxiCode is the read (0.24 % of its pixels flipped).
      {"maxicode-rune-single.png", 0x21E00, 1, {"MaxiCode", "9G6OSSV1"}},
      // Cut by the edge: the modules outside are unknown, and the symbol is not read
      // (as light they decoded as "Y9GJKOZ1N" and 68 carriage returns).
      {"maxicode-cut.png", 0x21E00, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reads = scan_reads(misread(c.file), c.formats, c.options);
    std::vector<std::string> got;
    for (const Read& r : reads) {
      got.push_back(r.format);
      got.push_back(r.text);
    }
    EXPECT_EQ(got, c.reads);
  }
  // The MaxiCode read of the first fixture lies where the symbol is drawn.
  const auto reads = scan_reads(misread("maxicode-rune.png"), 0x21E00, 2);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_NEAR(reads[0].corners[0][0], 159.0, 4.0);
  EXPECT_NEAR(reads[0].corners[0][1], 160.0, 4.0);
  EXPECT_NEAR(reads[0].corners[2][0], 1089.0, 4.0);
  EXPECT_NEAR(reads[0].corners[2][1], 1026.0, 4.0);
}

}  // namespace
