// Two-finder recovery: symbols of which one finder is painted over or outside the frame.
#include <gtest/gtest.h>

#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/qr_detect/finders.h"
#include "multiformat/qr_detect/partial.h"
#include "support/render.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
using dravik_test::ModuleMatrix;

namespace {

ModuleMatrix qr(int version, int level, const std::string& data) {
  dravik_test::ZintOptions o;
  o.option_1 = level;
  o.option_2 = version;
  const auto symbol = dravik_test::zint_encode(BARCODE_QRCODE, data, o);
  EXPECT_TRUE(symbol);
  return symbol ? symbol->matrix : ModuleMatrix{};
}

struct Frame {
  std::vector<uint8_t> grey;
  uint32_t w, h;
};

Frame draw(const ModuleMatrix& m, double px, double degrees, double cx, double cy, uint32_t w = 640, uint32_t h = 480) {
  dravik_test::Canvas canvas(w, h, 200.0f);
  dravik_test::add_clutter(canvas, 11);
  dravik_test::RenderStyle style;
  style.quiet_zone = 6;
  dravik_test::render(canvas, m, dravik_test::Homography::placed(m.cols, m.rows, px, degrees, cx, cy), style);
  dravik_test::gaussian_blur(canvas, 0.5);
  return {dravik_test::to_grey_bytes(canvas), w, h};
}

struct Result {
  std::vector<bm::Detection> detections;
  bm::regions::Regions regions;
};

Result detect(const Frame& f) {
  Result r;
  bm::binarization::Images images(f.grey, f.w, f.h);
  r.detections = qd::detect(f.w, f.h, r.regions, images, 0, false, nullptr).detections;
  return r;
}

}  // namespace

TEST(QrPartial, ReadsWithOneFinderPainted) {
  for (const unsigned painted : {dravik_test::kQrBottomLeft, dravik_test::kQrTopRight, dravik_test::kQrTopLeft}) {
    for (const int version : {2, 5}) {
      for (const double degrees : {0.0, 30.0}) {
        const std::string data = "TWO FINDERS " + std::to_string(version);
        const Result r = detect(draw(dravik_test::paint_finders(qr(version, 2, data), painted), 4, degrees, 320, 240));
        ASSERT_EQ(r.detections.size(), 1u) << "painted " << painted << " v" << version << " at " << degrees;
        EXPECT_EQ(r.detections[0].text, data);
      }
    }
  }
}

TEST(QrPartial, SymbolCutByTheBorderReadsThroughErrorCorrection) {
  // Level H, v2 at 6 px turned 45°: the bottom-right corner points down and a triangle
  // of about 15 % of the modules lies below the frame, their codewords erased.
  const ModuleMatrix m = qr(2, 4, "CUT");
  const double half_diagonal = 25 * 6 / std::sqrt(2.0), cut = 0.387 * 25 * 6;
  const Frame f = draw(m, 6, 45, 320, 480 - half_diagonal + cut);
  const Result r = detect(f);
  ASSERT_EQ(r.detections.size(), 1u);
  EXPECT_EQ(r.detections[0].text, "CUT");
}

TEST(QrPartial, SymbolsAtTheFrameEdge) {
  // Symbols reaching `depth` modules beyond one frame edge at their farthest point
  // (negative: the symbol inside, its quiet zone cut). A module beyond the edge is
  // unknown: the symbol is read from the format copy that lies wholly inside, with the
  // data codewords beyond the edge restored by error correction, or not at all when
  // they are more than its check codewords can confirm.
  enum Side { kLeft, kRight, kTop, kBottom };
  struct Case {
    const char* what;
    int version, level;
    double degrees;
    Side side;
    double depth;
    bool reads;
  };
  const Case cases[] = {
      {"right side on the frame edge", 2, 4, 0, kRight, 0.0, true},
      {"half a module of quiet zone below", 2, 4, 0, kBottom, -0.5, true},
      {"turned, a corner on the left edge", 3, 2, 30, kLeft, 0.0, true},
      {"top side on the frame edge", 4, 2, 0, kTop, 0.0, true},
      {"bottom-right corner below the frame", 2, 4, 45, kBottom, 4.0, true},
      {"bottom-right corner beyond the right edge", 4, 4, 315, kRight, 5.0, true},
      {"top-right finder's corner beyond the right edge", 2, 4, 45, kRight, 3.0, true},
      {"top-left finder's corner beyond the left edge", 4, 4, 315, kLeft, 3.0, true},
      // The second format copy cut: the first one reads the format.
      {"right-hand columns beyond the frame", 2, 4, 0, kRight, 1.5, true},
      {"lowest rows below the frame", 2, 4, 0, kBottom, 2.0, true},
      {"top-right finder and format beyond the right edge", 2, 4, 45, kRight, 8.0, true},
      // The first copy cut with its finder: the second one reads the format.
      {"top-left finder and format beyond the left edge", 4, 4, 315, kLeft, 8.0, true},
      // Level L: the codewords beyond the edge are more than its ten check codewords
      // can restore and confirm.
      {"level L, four rows below the frame", 2, 1, 0, kBottom, 4.0, false},
      {"level L, a third of the symbol beyond the right edge", 4, 1, 0, kRight, 11.0, false},
  };
  constexpr double kPx = 6;
  constexpr uint32_t kW = 640, kH = 480;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = "EDGE " + std::to_string(c.version);
    const ModuleMatrix m = qr(c.version, c.level, data);
    const double a = c.degrees * M_PI / 180.0;
    const double inward = m.cols * kPx / 2 * (std::fabs(std::cos(a)) + std::fabs(std::sin(a))) - c.depth * kPx;
    double cx = kW / 2.0, cy = kH / 2.0;
    if (c.side == kLeft) cx = inward;
    if (c.side == kRight) cx = kW - inward;
    if (c.side == kTop) cy = inward;
    if (c.side == kBottom) cy = kH - inward;
    const Result r = detect(draw(m, kPx, c.degrees, cx, cy, kW, kH));
    ASSERT_LE(r.detections.size(), 1u);
    EXPECT_EQ(r.detections.size(), c.reads ? 1u : 0u);
    if (r.detections.size() != 1) continue;
    EXPECT_EQ(r.detections[0].text, data);
    // The outline is the drawn module area's, corner for corner, within a module.
    const auto drawn =
        dravik_test::rendered_corners(m, dravik_test::Homography::placed(m.cols, m.rows, kPx, c.degrees, cx, cy));
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(r.detections[0].polygon[k].x, drawn[k][0], kPx) << "corner " << k;
      EXPECT_NEAR(r.detections[0].polygon[k].y, drawn[k][1], kPx) << "corner " << k;
    }
  }
}

TEST(QrPartial, PitchAndFinderErrors) {
  qd::FinderCandidate f;
  f.quad = bm::Quad{bm::Point{0, 0}, bm::Point{12, 0}, bm::Point{12, 12}, bm::Point{0, 12}};
  EXPECT_EQ(qd::partial::pitch(f), 4.0f);

  // A perfect finder of 4-px modules centred at (30, 30), its core quad from 24 to 36.
  std::vector<uint8_t> image(60 * 60, 0);
  for (int y = 16; y < 44; ++y)
    for (int x = 16; x < 44; ++x) {
      const int ring = std::max(std::abs((x - 16) / 4 - 3), std::abs((y - 16) / 4 - 3));
      image[size_t(y) * 60 + size_t(x)] = ring != 2;
    }
  f.quad = bm::Quad{bm::Point{24, 24}, bm::Point{36, 24}, bm::Point{36, 36}, bm::Point{24, 36}};
  EXPECT_EQ(qd::partial::finder_errors(image, image.size(), 60, 60, f), 0u);
  // Outside the image every module reads light: the 33 dark ones mismatch.
  f.quad = bm::Quad{bm::Point{-124, 24}, bm::Point{-112, 24}, bm::Point{-112, 36}, bm::Point{-124, 36}};
  EXPECT_EQ(qd::partial::finder_errors(image, image.size(), 60, 60, f), 33u);
  f.quad = bm::Quad{bm::Point{0, 0}, bm::Point{0, 0}, bm::Point{0, 0}, bm::Point{0, 0}};
  EXPECT_EQ(qd::partial::finder_errors(image, image.size(), 60, 60, f), 49u);
}

TEST(QrPartial, MoreThanTwelveCandidatesSetTheFlag) {
  // Thirteen qualifying candidates (quads, counts of 2 or more); no pair is far enough
  // apart to be tried, so only the cut sets the flag.
  std::vector<uint8_t> image(640 * 480, 0);
  std::vector<qd::FinderCandidate> finders;
  for (int k = 0; k < 13; ++k) {
    qd::FinderCandidate f;
    f.count = 3;
    f.x = 100.0f + float(k), f.y = 100.0f, f.module = 4;  // pairs closer than 10 pitches
    f.quad = bm::Quad{bm::Point{f.x - 6, f.y - 6}, bm::Point{f.x + 6, f.y - 6}, bm::Point{f.x + 6, f.y + 6},
                      bm::Point{f.x - 6, f.y + 6}};
    finders.push_back(f);
  }
  std::vector<bm::Detection> detections;
  std::vector<qd::FinderCandidate> used;
  bm::regions::Regions regions;
  EXPECT_TRUE(qd::partial::recover(image, image.size(), 640, 480, finders, detections, used, regions));
  finders.pop_back();
  EXPECT_FALSE(qd::partial::recover(image, image.size(), 640, 480, finders, detections, used, regions));
  EXPECT_TRUE(detections.empty());
}

namespace {

// A qualifying candidate centred at (x, y) with a square core quad of pitch p (drawn
// about the origin when p is too small to show beside x and y in f32).
qd::FinderCandidate finder_at(float x, float y, float p) {
  qd::FinderCandidate f;
  f.count = 3;
  f.x = x, f.y = y, f.module = p;
  const float r = 1.5f * p;
  const float qx = p < 1e-3f ? 0.0f : x, qy = p < 1e-3f ? 0.0f : y;
  f.quad = bm::Quad{bm::Point{qx - r, qy - r}, bm::Point{qx + r, qy - r}, bm::Point{qx + r, qy + r},
                    bm::Point{qx - r, qy + r}};
  return f;
}

// Whether the map cap stopped recovery over pairs of candidates on a blank frame (no
// header passes, so every valid version of every placement costs its two maps). Pairs
// of different pitches (powers of two apart) are never tried together.
bool map_cap_hit(const std::vector<std::pair<float, float>>& pitch_and_distance) {
  std::vector<uint8_t> image(640 * 480, 0);
  std::vector<qd::FinderCandidate> finders;
  float y = 20.0f;
  for (const auto& [p, d] : pitch_and_distance) {
    finders.push_back(finder_at(20.0f, y, p));
    finders.push_back(finder_at(20.0f + d, y, p));
    y += 60.0f;
  }
  std::vector<bm::Detection> detections;
  std::vector<qd::FinderCandidate> used;
  bm::regions::Regions regions;
  const bool limited = qd::partial::recover(image, image.size(), 640, 480, finders, detections, used, regions);
  EXPECT_TRUE(detections.empty());
  return limited;
}

}  // namespace

TEST(QrPartial, VersionEstimateEdgesAndTheMapCap) {
  // Maps per pair (seven deltas, six placements, centre and fitted map each):
  // - estimate 10 (kinds 0, 1) and 6 (kind 2): every version valid, 84 maps;
  // - distance exactly 10 pitches, estimate 0 (kinds 0, 1) and −1 (kind 2): deltas −3 … 0
  //   are skipped, so 3 · 4 · 2 + 2 · 2 · 2 = 32 maps;
  // - estimate 41 (kinds 0, 1) and 28 (kind 2): only deltas −1 … −3 (versions 40 … 38)
  //   for kinds 0 and 1, so 3 · 4 · 2 + 7 · 2 · 2 = 52 maps.
  // Four pairs at estimate 0 make exactly 128 maps: the cap is not hit.
  EXPECT_FALSE(map_cap_hit({{1, 10}, {2, 20}, {4, 40}, {8, 80}}));
  // A fifth makes 160: the 129th map is not tried and the flag is set.
  EXPECT_TRUE(map_cap_hit({{1, 10}, {2, 20}, {4, 40}, {8, 80}, {16, 160}}));
  // 84 + 52 = 136 > 128 only when estimate 41 with delta −1 is tried as version 40.
  EXPECT_TRUE(map_cap_hit({{4, 200}, {1, 174}}));
  EXPECT_FALSE(map_cap_hit({{4, 200}}));
  // A pitch so small that the estimate saturates at 2^31 − 1: every version is out of
  // range, no map is tried, and adding the delta stays defined.
  EXPECT_FALSE(map_cap_hit({{1e-9f, 200}, {2e-9f, 200}, {4e-9f, 200}}));
}
