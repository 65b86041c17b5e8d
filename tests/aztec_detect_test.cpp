// Aztec detection: the template, ranking and trial caps on their own, the
// reference-grid stage, and whole frames of libzint symbols (turned, tilted,
// mirrored, inverted, blurred, noisy, barrel-distorted) through the detector's
// internal entry with its stage counters.
#include <zint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "multiformat/aztec.h"
#include "multiformat/aztec_detect/detect.h"
#include "multiformat/aztec_detect/reference_grid.h"
#include "multiformat/aztec_detect/reference_points.h"
#include "support/render.h"
#include "support/scan_fixtures.h"
#include "support/zint.h"

namespace {

namespace mf = barcode_multiformat;
namespace ad = barcode_multiformat::aztec_detect;
using mf::qr_detect::Homography;
using dravik_test::Canvas;

struct Scanned {
  mf::Found found;
  ad::Hooks hooks;
  mf::regions::Regions regions;
};

Scanned scan(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height) {
  Scanned s;
  mf::binarization::Images images(grey, width, height);
  s.found = ad::detect_with_hooks(width, height, s.regions, images, &s.hooks);
  return s;
}

// A frame of the symbol drawn through `to_module`, which sends a pixel centre to module
// coordinates (outside the matrix: quiet zone, then the cluttered background).
struct Drawn {
  std::vector<uint8_t> grey;
  uint32_t width = 0, height = 0;
};
Drawn draw(const dravik_test::ModuleMatrix& m, uint32_t width, uint32_t height,
           const std::function<std::array<double, 2>(double, double)>& to_module, uint32_t seed = 3,
           double blur = 0.0, double noise = 0.0, bool inverted = false) {
  Canvas canvas(width, height, 200.0f);
  dravik_test::add_clutter(canvas, seed);
  const int ss = 3;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double sum = 0.0;
      int inside = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          const auto uv = to_module(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
          const double u = uv[0], v = uv[1];
          if (u < -4 || v < -4 || u >= m.cols + 4 || v >= m.rows + 4) continue;
          ++inside;
          const bool dark = u >= 0 && v >= 0 && u < m.cols && v < m.rows && m.at(int(v), int(u));
          sum += (dark != inverted) ? 25.0 : 230.0;
        }
      if (inside == ss * ss) canvas.at(x, y) = float(sum / (ss * ss));
    }
  }
  if (blur > 0) dravik_test::gaussian_blur(canvas, blur);
  if (noise > 0) dravik_test::add_noise(canvas, noise, seed + 7);
  return {dravik_test::to_grey_bytes(canvas), width, height};
}

// The placement of an n-module symbol at the frame centre: module size, turn, and a
// perspective tilt about the vertical axis (degrees).
std::function<std::array<double, 2>(double, double)> placed(const dravik_test::ModuleMatrix& m, uint32_t width,
                                                              uint32_t height, double px, double degrees,
                                                              double tilt = 0.0) {
  const dravik_test::Homography h =
      dravik_test::Homography::placed(m.cols, m.rows, px, degrees, width / 2.0, height / 2.0).inverse();
  const double t = std::tan(tilt * M_PI / 180.0) / (m.cols * px);
  const double cx = width / 2.0;
  return [=](double x, double y) {
    // A tilt: points right of the centre recede (drawn smaller), left ones come closer.
    const double w = 1.0 + t * (x - cx);
    const double xs = cx + (x - cx) * w, ys = height / 2.0 + (y - height / 2.0) * w;
    return h.map(xs, ys);
  };
}

dravik_test::ModuleMatrix matrix(const std::string& data, int size_code, dravik_test::ZintOptions o = {}) {
  o.option_2 = size_code;
  auto s = dravik_test::zint_encode(BARCODE_AZTEC, data, o);
  EXPECT_TRUE(s) << data;
  return s ? s->matrix : dravik_test::ModuleMatrix{};
}

// Whether the polygon's corners match the truth's in some cyclic order, either way round.
bool near_corners(const mf::Quad& polygon, const std::array<std::array<double, 2>, 4>& truth, double tolerance) {
  for (int reflect = 0; reflect < 2; ++reflect)
    for (int shift = 0; shift < 4; ++shift) {
      bool all = true;
      for (int k = 0; k < 4 && all; ++k) {
        const int t = reflect ? (shift + 4 - k) % 4 : (shift + k) % 4;
        all = std::hypot(polygon[k].x - truth[t][0], polygon[k].y - truth[t][1]) <= tolerance;
      }
      if (all) return true;
    }
  return false;
}

// The support a read should carry: the hits of the centre found in the first image
// searched that lies closest to the polygon's middle.
uint64_t centre_count(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height, const mf::Quad& polygon,
                      size_t image_index) {
  mf::binarization::Images images(grey, width, height);
  const auto image = images.get(image_index);
  const auto centres = ad::centers_with_rows(image, width, height, nullptr);
  const float mx = (polygon[0].x + polygon[1].x + polygon[2].x + polygon[3].x) / 4.0f;
  const float my = (polygon[0].y + polygon[1].y + polygon[2].y + polygon[3].y) / 4.0f;
  uint64_t best = 0;
  float distance = 1e30f;
  for (const auto& c : centres) {
    const float d = std::hypot(c.x - mx, c.y - my);
    if (d < distance) distance = d, best = c.count;
  }
  return best;
}

struct FrameCase {
  std::string name;
  int symbology = BARCODE_AZTEC;
  std::string data;
  int size_code = 0;
  uint32_t width = 640, height = 480;
  double px = 3.0, degrees = 0.0, tilt = 0.0;
  bool mirrored = false, inverted = false;
  double blur_modules = 0.0, noise = 0.0;
  size_t image = 0;  // where the read is expected first
};

std::vector<FrameCase> frame_cases() {
  const std::string hostile("A\0\x01\x1f\"\\\x7f\x80\xc3\xff\n\tZ", 13);
  std::string long_text;
  for (int i = 0; long_text.size() < 1400; ++i) long_text += "Aztec line " + std::to_string(i) + "; ";
  return {
      {"rune 7", BARCODE_AZRUNE, "7", 0, 640, 480, 4.0},
      {"compact 2 layers turned 15", BARCODE_AZTEC, "COMPACT TWO", 2, 640, 480, 4.0, 15.0},
      {"full 5 layers turned 40", BARCODE_AZTEC, "Full range, five layers: 0123456789", 9, 640, 480, 3.0, 40.0},
      {"full 15 layers", BARCODE_AZTEC, long_text.substr(0, 600), 19, 640, 480, 3.0, 4.0},
      {"full 32 layers", BARCODE_AZTEC, long_text, 36, 1280, 720, 3.0, 0.0},
      {"mirrored", BARCODE_AZTEC, "MIRROR image", 3, 640, 480, 4.0, 10.0, 0.0, true},
      {"inverted", BARCODE_AZTEC, "Inverted print", 3, 640, 480, 4.0, 5.0, 0.0, false, true, 0.0, 0.0, 2},
      {"tilted 15", BARCODE_AZTEC, "Tilted fifteen degrees", 6, 1280, 720, 4.0, 0.0, 15.0},
      {"blur 0.4 module", BARCODE_AZTEC, "Blurred symbol", 7, 640, 480, 4.0, 8.0, 0.0, false, false, 0.4},
      {"noise 4", BARCODE_AZTEC, "Noisy symbol", 7, 640, 480, 3.0, 20.0, 0.0, false, false, 0.0, 4.0},
      {"robustness", BARCODE_AZTEC, "robustness", 0, 640, 480, 3.0, 2.0},
      {"hostile bytes", BARCODE_AZTEC, hostile, 0, 640, 480, 3.0, -3.0},
  };
}

TEST(AztecDetect, FramesReadWithTextBytesSupportAndCorners) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    dravik_test::ZintOptions o;
    o.option_2 = c.size_code;
    const auto symbol = dravik_test::zint_encode(c.symbology, c.data, o);
    ASSERT_TRUE(symbol);
    const dravik_test::ModuleMatrix m = c.mirrored ? symbol->matrix.transposed() : symbol->matrix;
    const double blur_px = c.blur_modules * c.px;
    const auto d =
        draw(m, c.width, c.height, placed(m, c.width, c.height, c.px, c.degrees, c.tilt), 5, blur_px, c.noise,
             c.inverted);
    const auto s = scan(d.grey, d.width, d.height);
    ASSERT_EQ(s.found.detections.size(), 1u);
    const mf::Detection& r = s.found.detections[0];
    EXPECT_EQ(r.format, "Aztec");
    const std::string want = c.symbology == BARCODE_AZRUNE ? "007" : c.data;
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(std::string(r.bytes->begin(), r.bytes->end()), want);
    if (c.name != "hostile bytes") EXPECT_EQ(r.text, want);
    EXPECT_EQ(r.support, centre_count(d.grey, d.width, d.height, r.polygon, c.image));
    EXPECT_GE(r.support, 1u);
    if (c.degrees == 0.0 && c.tilt == 0.0 && c.blur_modules == 0.0 && c.noise == 0.0) EXPECT_EQ(r.error, 0.0f);
    EXPECT_EQ(r.error, std::floor(r.error));
    if (c.tilt == 0.0) {
      const auto truth = dravik_test::rendered_corners(
          m, dravik_test::Homography::placed(m.cols, m.rows, c.px, c.degrees, c.width / 2.0, c.height / 2.0));
      // Turned symbols are often read through the enclosing quad of a ring, a little larger.
      EXPECT_TRUE(near_corners(r.polygon, truth, std::fabs(c.degrees) <= 5.0 ? 2.0 : 3.0))
          << r.polygon[0].x << "," << r.polygon[0].y << " " << r.polygon[1].x << "," << r.polygon[1].y << " "
          << r.polygon[2].x << "," << r.polygon[2].y << " " << r.polygon[3].x << "," << r.polygon[3].y << " | "
          << truth[0][0] << "," << truth[0][1] << " " << truth[1][0] << "," << truth[1][1] << " " << truth[2][0]
          << "," << truth[2][1] << " " << truth[3][0] << "," << truth[3][1];
    }
  }
}

// A barrel distortion about the frame centre: a pixel at radius ρ shows the point of the
// undistorted symbol at ρ (1 + k (ρ / half)²).
std::function<std::array<double, 2>(double, double)> barrel(const dravik_test::ModuleMatrix& m, uint32_t width,
                                                              uint32_t height, double px, double k) {
  const auto flat = placed(m, width, height, px, 0.0);
  const double cx = width / 2.0, cy = height / 2.0, half = m.cols * px / 2.0;
  return [=](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    const double f = 1.0 + k * (dx * dx + dy * dy) / (half * half);
    return flat(cx + dx * f, cy + dy * f);
  };
}

std::string barrel_text() {
  std::string text;
  for (int i = 0; text.size() < 900; ++i) text += "Barrel " + std::to_string(i) + " ";
  return text;
}

TEST(AztecDetect, BarrelDistortionIsReadThroughTheReferenceGrid) {
  // 28 and 32 layers (127 and 151 modules) at 3 px, bulged by 1.5 %: no plain pose
  // decodes, the refined corners do.
  for (int layers : {28, 32}) {
    SCOPED_TRACE(layers);
    const auto m = matrix(barrel_text(), 4 + layers);
    const auto d = draw(m, 1280, 720, barrel(m, 1280, 720, 3.0, 0.015));
    const auto s = scan(d.grey, d.width, d.height);
    ASSERT_EQ(s.found.detections.size(), 1u);
    EXPECT_EQ(s.found.detections[0].text, barrel_text());
    EXPECT_EQ(s.hooks.refinements, 1u);
    EXPECT_EQ(s.hooks.refined_reads, 1u);
    EXPECT_GE(s.hooks.refined_candidates, 1u);
    EXPECT_LE(s.hooks.refined_candidates, ad::kMaxRefined);
    // The refined corners lie near the symbol's corners (which the bulge moves outwards).
    const auto truth = dravik_test::rendered_corners(
        m, dravik_test::Homography::placed(m.cols, m.rows, 3.0, 0.0, 640.0, 360.0));
    EXPECT_TRUE(near_corners(s.found.detections[0].polygon, truth, 0.02 * m.cols * 3.0));
    // Without the bulge the plain poses read it and the refinement never runs.
    const auto flat = draw(m, 1280, 720, placed(m, 1280, 720, 3.0, 0.0));
    const auto plain = scan(flat.grey, flat.width, flat.height);
    ASSERT_EQ(plain.found.detections.size(), 1u);
    EXPECT_EQ(plain.hooks.refinements, 0u);
  }
}

}  // namespace
