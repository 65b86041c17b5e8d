// MaxiCode detection: ring runs, the cross and radial tests, centre merging, the pose
// search with its caps and regions, and whole hexagonal frames through the scan.
#include "multiformat/maxicode_detect.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "multiformat/maxicode.h"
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

TEST(MaxiCodeDetect, SymbolPartlyOutsideTheFrame) {
  // A tenth of the symbol's width beyond the left border: those modules read light and
  // error correction restores them.
  MaxiFrameStyle s = clean(4.0);
  s.cx = 14.5 * 4.0 - 12.0;  // the left edge 12 px (a tenth of the width) outside
  const auto d = detect(dravik_test::maxicode_frame(grid_of("EDGE OF THE FRAME"), s));
  ASSERT_EQ(d.found.detections.size(), 1u);
  EXPECT_EQ(d.found.detections[0].text, "EDGE OF THE FRAME");
  EXPECT_GT(d.found.detections[0].error, 0.0f);
  // A centre at the very border finds nothing and reads nothing outside the image.
  s.cx = 1.0;
  EXPECT_TRUE(detect(dravik_test::maxicode_frame(grid_of("EDGE"), s)).found.detections.empty());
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

}  // namespace
