// Axis refinement of linear reads against the bars of a grey frame, and distinct reads.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "multiformat/linear_geometry.h"
#include "multiformat/regions.h"
#include "support/image.h"
#include "support/mf_linear_fixtures.h"
#include "support/render.h"

namespace mf = barcode_multiformat;
namespace lg = barcode_multiformat::linear_geometry;

namespace {

constexpr uint32_t kW = 400, kH = 240;
constexpr double kCx = 200, kCy = 120;
constexpr double kModulePx = 3.0;
constexpr int kBarRows = 30;  // bar height in modules: 90 px

// A Code 128 field with its bars leaning `degrees` from the vertical, centred in the frame.
std::vector<uint8_t> code128_field(double degrees, int* cols = nullptr) {
  auto modules = dravik_test::zint_modules(BARCODE_CODE128, "LG-10", 0);
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, kBarRows);
  if (cols) *cols = matrix.cols;
  dravik_test::Canvas canvas(kW, kH, 235.0f);
  dravik_test::render(canvas, matrix,
                      dravik_test::Homography::placed(matrix.cols, matrix.rows, kModulePx, degrees, kCx, kCy));
  // A camera's blur: on perfectly sharp edges central differences bias the tensor's angle.
  dravik_test::gaussian_blur(canvas, 1.0);
  return dravik_test::to_grey_bytes(canvas);
}

mf::Quad rect(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

float angle_deg(mf::Point a, mf::Point b) { return float(std::atan2(b.y - a.y, b.x - a.x) * 180.0 / M_PI); }

float dist(mf::Point a, mf::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

TEST(RefineAxes, AlignsWithTiltedBarsInBothReadDirections) {
  int cols = 0;
  const auto grey = code128_field(10.0, &cols);
  const float half_len = float(cols * kModulePx / 2.0 * std::cos(10.0 * M_PI / 180.0));
  // The rough quad of horizontal scan lines: along the read, a band of 30 px about the centre.
  const mf::Quad rough = rect(float(kCx) - half_len, float(kCy) - 15, float(kCx) + half_len, float(kCy) + 15);
  // The same read the other way round (corner 0 on the right): the gradient must be turned.
  const mf::Quad backwards = {rough[1], rough[0], rough[3], rough[2]};
  for (const mf::Quad& q : {rough, backwards}) {
    const mf::Quad r = lg::refine_axes(grey, kW, kH, q, false);
    const float along = angle_deg(r[0], r[1]);
    const float expected = angle_deg(q[0], q[1]) + 10.0f;
    // The tensor's estimate on these renders is within about 2°.
    EXPECT_NEAR(std::remainder(along - expected, 360.0f), 0.0f, 2.5f);
    // A rectangle: the sides across run along the bars (perpendicular to the along side).
    EXPECT_NEAR(std::fabs(std::remainder(angle_deg(r[0], r[3]) - along, 360.0f)), 90.0f, 0.01f);
    // Across, it reaches the ends of the bars (80 px), not the 30 px of the rough band.
    EXPECT_NEAR(dist(r[0], r[3]), kBarRows * kModulePx, 6.0f);
    // Along, the read's length shortened by cos 10°.
    EXPECT_NEAR(dist(r[0], r[1]), dist(q[0], q[1]) * std::cos(10.0f * float(M_PI) / 180.0f), 2.0f);
    EXPECT_LT(dist(r[0], r[1]), dist(q[0], q[1]));
  }
}

TEST(RefineAxes, ShearKeepsTheReadLineForEan8) {
  auto modules = dravik_test::zint_modules(BARCODE_EANX, "9638507", 0);
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, kBarRows);
  dravik_test::Canvas canvas(kW, kH, 235.0f);
  // Bars leaning 10°, the symbol not rotated: a sheared render.
  const double s = std::tan(10.0 * M_PI / 180.0);
  dravik_test::Homography h;
  h.h = {kModulePx, -s * kModulePx, kCx - kModulePx * matrix.cols / 2.0 + s * kModulePx * kBarRows / 2.0,
         0, kModulePx, kCy - kModulePx * kBarRows / 2.0, 0, 0, 1};
  dravik_test::render(canvas, matrix, h);
  dravik_test::gaussian_blur(canvas, 1.0);
  const auto grey = dravik_test::to_grey_bytes(canvas);
  const float half = float(matrix.cols * kModulePx / 2.0);
  const mf::Quad rough = rect(float(kCx) - half, float(kCy) - 15, float(kCx) + half, float(kCy) + 15);
  const mf::Quad r = lg::refine_axes(grey, kW, kH, rough, true);
  EXPECT_NEAR(angle_deg(r[0], r[1]), 0.0f, 0.5f);
  EXPECT_NEAR(dist(r[0], r[1]), 2 * half, 0.5f);
  // Short sides follow the bars, which lean 10° from the vertical.
  EXPECT_NEAR(angle_deg(r[0], r[3]), 100.0f, 2.5f);
  EXPECT_NEAR(std::fabs(r[3].y - r[0].y), kBarRows * kModulePx, 6.0f);
}

TEST(RefineAxes, KeepsTheQuadWhenATestFails) {
  const auto bars = code128_field(0.0);
  const mf::Quad rough = rect(130, 105, 270, 135);
  struct Case {
    const char* name;
    std::vector<uint8_t> grey;
    mf::Quad quad;
  } cases[] = {
      {"too short", bars, rect(180, 105, 209, 135)},
      {"flat", std::vector<uint8_t>(kW * kH, 128), rough},
      {"bars 40 degrees off the read", code128_field(40.0), rough},
      {"leaves the frame", bars, rect(-50, 105, 500, 135)},
  };
  // A checkerboard: strong gradients in every direction.
  std::vector<uint8_t> checker(kW * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) checker[y * kW + x] = ((x / 4 + y / 4) % 2) ? 230 : 30;
  for (const auto& c : cases) {
    const mf::Quad r = lg::refine_axes(c.grey, kW, kH, c.quad, false);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r[i].x, c.quad[i].x) << c.name;
      EXPECT_EQ(r[i].y, c.quad[i].y) << c.name;
    }
  }
  const mf::Quad r = lg::refine_axes(checker, kW, kH, rough, false);
  EXPECT_EQ(r[0].x, rough[0].x);
  // A frame buffer shorter than width × height is refused.
  EXPECT_EQ(lg::refine_axes(std::span(bars).first(100), kW, kH, rough, false)[0].y, rough[0].y);
}

TEST(RefineAxes, StopsAtBarEndsAndStepsOverAScratch) {
  auto grey = code128_field(0.0);
  // A light scratch one pixel high across the bars, 20 px below the centre.
  for (uint32_t x = 0; x < kW; ++x) grey[(kCy + 20) * kW + x] = 235;
  const mf::Quad rough = rect(130, 105, 270, 135);
  const mf::Quad r = lg::refine_axes(grey, kW, kH, rough, false);
  EXPECT_NEAR(r[3].y - r[0].y, kBarRows * kModulePx, 6.0f);
  // Two scratch lines close together stop the search there.
  for (uint32_t x = 0; x < kW; ++x) grey[(kCy + 21) * kW + x] = grey[(kCy + 22) * kW + x] = 235;
  const mf::Quad cut = lg::refine_axes(grey, kW, kH, rough, false);
  EXPECT_NEAR(cut[3].y, kCy + 20, 2.0f);
  EXPECT_NEAR(cut[0].y, kCy - kBarRows * kModulePx / 2, 3.0f);
}

// Shade or glare bands laid along the read run on beyond the symbol, over the whole frame:
// the search follows the bars and stops where they end, not where the bands end. Bars
// that fan out (a symbol seen at a slant) are followed to their ends as well.
TEST(RefineAxes, StopsWhereTheBarsEndWhenBandsRunOn) {
  int cols = 0;
  const auto plain = code128_field(0.0, &cols);
  const float half = float(cols * kModulePx / 2.0);
  const mf::Quad rough = rect(float(kCx) - half, float(kCy) - 15, float(kCx) + half, float(kCy) + 15);
  // Columns [x0, x1) of every row mapped by v -> v * gain + lift, clamped.
  auto banded = [&](std::vector<std::array<float, 4>> bands) {
    std::vector<uint8_t> grey = plain;
    for (const auto& [x0, x1, gain, lift] : bands)
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = uint32_t(x0); x < uint32_t(x1); ++x) {
          uint8_t& v = grey[size_t(y) * kW + x];
          v = uint8_t(std::clamp(float(v) * gain + lift, 0.0f, 255.0f));
        }
    return grey;
  };
  // The symbol drawn through a trapezoid: 4 % narrower at the top of its bars.
  auto fanned = [&]() {
    const auto matrix = dravik_test::ModuleMatrix::from_row(dravik_test::zint_modules(BARCODE_CODE128, "LG-10", 0),
                                                            kBarRows);
    const double w = matrix.cols * kModulePx, h = kBarRows * kModulePx, in = 0.02 * w;
    dravik_test::Canvas canvas(kW, kH, 235.0f);
    dravik_test::render(canvas, matrix,
                        dravik_test::Homography::rect_to_quad(
                            matrix.cols, matrix.rows,
                            {{{kCx - w / 2 + in, kCy - h / 2}, {kCx + w / 2 - in, kCy - h / 2},
                              {kCx + w / 2, kCy + h / 2}, {kCx - w / 2, kCy + h / 2}}}));
    dravik_test::gaussian_blur(canvas, 1.0);
    return dravik_test::to_grey_bytes(canvas);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> grey;
  } cases[] = {
      {"a wide dark band", banded({{110, 200, 0.5f, 0.0f}})},
      {"a dark band and a band of light", banded({{130, 190, 0.5f, 0.0f}, {240, 262, 0.0f, 255.0f}})},
      {"a dark and a lifted band", banded({{120, 180, 0.5f, -10.0f}, {230, 270, 1.1f, 40.0f}})},
      {"fanning bars", fanned()},
  };
  for (const auto& c : cases) {
    const mf::Quad r = lg::refine_axes(c.grey, kW, kH, rough, false);
    EXPECT_NEAR(r[0].y, kCy - kBarRows * kModulePx / 2, 4.0f) << c.name;
    EXPECT_NEAR(r[3].y, kCy + kBarRows * kModulePx / 2, 4.0f) << c.name;
  }
}

TEST(RefineAxes, BarsReachingTheFrameBorder) {
  // Vertical bars over the whole frame height: each search stops at the last line inside
  // the frame and the edge lies half a step beyond it.
  auto row = dravik_test::render_line(dravik_test::zint_modules(BARCODE_CODE128, "LG-10", 10),
                                      dravik_test::LineStyle{2.0, 0.0, 0.5, 0.0, 20.0, 235.0});
  row.resize(kW, 235);
  std::vector<uint8_t> grey(size_t(kW) * kH);
  for (uint32_t y = 0; y < kH; ++y) std::copy(row.begin(), row.end(), grey.begin() + size_t(y) * kW);
  const mf::Quad rough = rect(20, 110, 200, 130);  // centre line at y = 120, step 1
  const mf::Quad r = lg::refine_axes(grey, kW, kH, rough, false);
  EXPECT_NEAR(r[0].y, -0.5f, 1e-3f);
  EXPECT_NEAR(r[3].y, float(kH) - 1.5f, 1e-3f);
}
