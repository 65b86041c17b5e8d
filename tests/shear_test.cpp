#include "native-core/shear.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <limits>
#include <vector>

#include "support/image.h"
#include "support/render.h"
#include "support/zint.h"

namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using barcode_research_core::sampling::ImageView;
namespace shear = barcode_research_core::shear;

constexpr double kPi = 3.14159265358979323846;
constexpr double kModulePx = 3.0;

ImageView view_of(const dravik_test::Image& image) {
  return *ImageView::create(image.pixels.data(), image.pixels.size(), image.width, image.height, image.channels,
                            image.stride);
}

// An EAN-13 whose bars lean by `shear_degrees` from the normal of its rows, turned by
// `rotation_degrees`, rendered with blur, noise and a cluttered background. Keeps the
// module-to-pixel map so that tests know the true bar field.
struct ShearedSymbol {
  dravik_test::Image image;
  dravik_test::Homography map;
  int rows = 0;
  int cols = 0;

  Point at(double u, double v) const {
    const auto p = map.map(u, v);
    return {p[0], p[1]};
  }
};

ShearedSymbol render_sheared(double shear_degrees, double rotation_degrees, int bar_rows, uint32_t channels = 1) {
  const auto symbol = dravik_test::zint_encode(BARCODE_EANX, "590123412345");
  EXPECT_TRUE(symbol.has_value());
  const auto modules = dravik_test::zint_row(*symbol);
  const auto matrix = dravik_test::ModuleMatrix::from_row(modules, bar_rows);
  ShearedSymbol out;
  out.rows = matrix.rows;
  out.cols = matrix.cols;
  // Module (u, v) → pixel: square modules, each row shifted by tan(shear) per module of
  // height, then turned about the symbol's centre at (240, 160).
  const double t = std::tan(shear_degrees * kPi / 180.0);
  const double a = rotation_degrees * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double u0 = matrix.cols / 2.0, v0 = matrix.rows / 2.0;
  // Sheared offsets from the centre: (k (du + t dv), k dv), then rotated.
  const double m00 = kModulePx, m01 = kModulePx * t, m10 = 0.0, m11 = kModulePx;
  const double r00 = c * m00 - s * m10, r01 = c * m01 - s * m11, r10 = s * m00 + c * m10, r11 = s * m01 + c * m11;
  out.map.h = {r00, r01, 240.0 - (r00 * u0 + r01 * v0), r10, r11, 160.0 - (r10 * u0 + r11 * v0), 0, 0, 1};
  dravik_test::Canvas canvas(480, 320, 200.0f);
  dravik_test::add_clutter(canvas, 7);
  dravik_test::RenderStyle style;
  style.quiet_zone = 10;
  dravik_test::render(canvas, matrix, out.map, style);
  dravik_test::gaussian_blur(canvas, 0.7);
  dravik_test::add_noise(canvas, 3.0, 11);
  out.image = dravik_test::to_image(canvas, channels);
  return out;
}

// A localizer-like rectangle around the symbol: corner 0 → 1 across the bars (along the
// bar normal), corner 0 → 3 along them, sized to the bar field and moved off its centre.
Quad rectangle_around(const ShearedSymbol& s, double normal_degrees, double along, double across, double dx,
                      double dy) {
  const Point c = s.at(s.cols / 2.0, s.rows / 2.0);
  const double a = normal_degrees * kPi / 180.0;
  const double ux = std::cos(a), uy = std::sin(a);
  const double vx = -uy, vy = ux;
  const double cx = c.x + dx, cy = c.y + dy;
  const double ha = along / 2.0, hc = across / 2.0;
  return {Point{cx - ha * ux - hc * vx, cy - ha * uy - hc * vy}, Point{cx + ha * ux - hc * vx, cy + ha * uy - hc * vy},
          Point{cx + ha * ux + hc * vx, cy + ha * uy + hc * vy}, Point{cx - ha * ux + hc * vx, cy - ha * uy + hc * vy}};
}

// Distance of point p from the line through a and b.
double distance_to_line(Point p, Point a, Point b) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  return std::abs(ex * (p.y - a.y) - ey * (p.x - a.x)) / std::hypot(ex, ey);
}

// Angle between the directions a → b and c → d, in degrees, modulo 180.
double angle_between(Point a, Point b, Point c, Point d) {
  const double r = std::fmod(std::abs(std::atan2(b.y - a.y, b.x - a.x) - std::atan2(d.y - c.y, d.x - c.x)), kPi);
  return std::min(r, kPi - r) * 180.0 / kPi;
}

// The long edges are fitted at the 8th and 92nd percentile of the edge samples' offsets
// along the bars. Edge samples start about 1.5 pixels inside each bar end (there the 3 × 3
// gradient of a blurred bar end no longer points across the bars), so each fitted edge
// lies 1.5 + 0.08 × (height − 3) pixels inside the true one; the fit must find that line
// within 1.5 pixels.
constexpr double kEdgeQuantileInset = 0.08;
constexpr double kBarEndLossPx = 1.5;
constexpr double kEdgeTolerancePx = 1.5;

TEST(ShearRefine, LongEdgesFollowTheShearedBarField) {
  constexpr double kShear = 10.0;
  constexpr int kBarRows = 20;
  for (const double rotation : {0.0, 30.0, 60.0, 90.0}) {
    const auto s = render_sheared(kShear, rotation, kBarRows);
    // A rectangle along the bar normal (the row direction turned by the shear), 2° off it,
    // shorter than the symbol and off its centre, as the stripe localizer gives it.
    const Quad input = rectangle_around(s, rotation - kShear - 2.0, 270.0, 58.0, 2.0, -1.5);
    const auto refined = shear::refine(view_of(s.image), input);
    ASSERT_TRUE(refined.has_value()) << rotation;
    const Quad& q = refined->corners;
    const Point top0 = s.at(0, 0), top1 = s.at(s.cols, 0), bottom0 = s.at(0, s.rows), bottom1 = s.at(s.cols, s.rows);
    // Side 0–1 follows the top of the bar field and side 3–2 its bottom, 10° off the input's sides.
    EXPECT_LT(angle_between(q[0], q[1], top0, top1), 0.5) << rotation;
    EXPECT_LT(angle_between(q[3], q[2], bottom0, bottom1), 0.5) << rotation;
    EXPECT_GT(angle_between(input[0], input[1], top0, top1), 11.0) << rotation;
    // Sides 0–3 and 1–2 run along the bars, as far as the Sobel direction of 3-pixel
    // modules allows (its bias reaches about 2° at oblique angles).
    EXPECT_LT(angle_between(q[0], q[3], top0, bottom0), 2.0) << rotation;
    EXPECT_LT(angle_between(q[1], q[2], top1, bottom1), 2.0) << rotation;
    const double height = std::hypot(bottom0.x - top0.x, bottom0.y - top0.y);
    const double inset = kBarEndLossPx + kEdgeQuantileInset * (height - 2.0 * kBarEndLossPx);
    for (const auto& [p, a, b] : {std::tuple{top0, q[0], q[1]}, std::tuple{top1, q[0], q[1]},
                                  std::tuple{bottom0, q[3], q[2]}, std::tuple{bottom1, q[3], q[2]}}) {
      EXPECT_NEAR(distance_to_line(p, a, b), inset, kEdgeTolerancePx) << rotation;
    }
    // The output keeps the input's direction along the symbol.
    EXPECT_GT((q[1].x - q[0].x) * (input[1].x - input[0].x) + (q[1].y - q[0].y) * (input[1].y - input[0].y), 0.0);
    EXPECT_GT(refined->score, 0.8);
    EXPECT_LE(refined->score, 1.0);
  }
}

TEST(ShearRefine, ColourImagesUseTheirGreyValues) {
  const auto grey = render_sheared(10.0, 0.0, 20);
  const auto colour = dravik_test::convert(grey.image, 3);
  const Quad input = rectangle_around(grey, -8.0, 270.0, 58.0, 0.0, 0.0);
  const auto a = shear::refine(view_of(grey.image), input);
  const auto b = shear::refine(view_of(colour), input);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(a->corners[i].x, b->corners[i].x, 1e-6);
    EXPECT_NEAR(a->corners[i].y, b->corners[i].y, 1e-6);
  }
}

TEST(ShearRefine, ReversedInputKeepsItsDirection) {
  const auto s = render_sheared(10.0, 0.0, 20);
  const Quad input = rectangle_around(s, -8.0, 270.0, 58.0, 0.0, 0.0);
  const Quad reversed = {input[2], input[3], input[0], input[1]};
  const auto refined = shear::refine(view_of(s.image), reversed);
  ASSERT_TRUE(refined.has_value());
  const Quad& q = refined->corners;
  EXPECT_GT((q[1].x - q[0].x) * (reversed[1].x - reversed[0].x) + (q[1].y - q[0].y) * (reversed[1].y - reversed[0].y),
            0.0);
  // d turned by +90° in pixel coordinates points from side 0–1 to side 3–2.
  const double dx = q[1].x - q[0].x, dy = q[1].y - q[0].y;
  EXPECT_GT(-dy * (q[3].x - q[0].x) + dx * (q[3].y - q[0].y), 0.0);
}

// Vertical bars two pixels wide: every column carries a strong horizontal gradient.
dravik_test::Image fine_bars(uint32_t width, uint32_t height) {
  dravik_test::Image image = dravik_test::make_image(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.at(x, y) = (x / 2) % 2 == 0 ? 30 : 220;
  return image;
}

Quad box(double x, double y, double w, double h) { return {Point{x, y}, Point{x + w, y}, Point{x + w, y + h}, Point{x, y + h}}; }

TEST(ShearRefine, RejectionTable) {
  const auto bars = fine_bars(200, 120);
  // Bars only 6 pixels tall inside a 200 × 120 frame.
  dravik_test::Image short_bars = dravik_test::make_image(200, 120);
  for (uint32_t y = 57; y < 63; ++y)
    for (uint32_t x = 40; x < 160; ++x) short_bars.at(x, y) = (x / 2) % 2 == 0 ? 30 : 220;
  const auto uniform = dravik_test::make_image(200, 120, 1, 0, 128);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const dravik_test::Image* image;
    Quad corners;
    bool refined;
  };
  const std::vector<Case> cases = {
      {"smallest examined size", &bars, box(60, 50, 48, 12), true},
      {"length 47.9", &bars, box(60, 50, 47.9, 12), false},
      {"height 11.9", &bars, box(60, 50, 48, 11.9), false},
      {"length along the bars", &bars, {Point{60, 20}, Point{60, 100}, Point{40, 100}, Point{40, 20}}, false},
      {"uniform image", &uniform, box(60, 40, 80, 30), false},
      {"bar field narrower than 8 pixels", &short_bars, box(50, 50, 100, 20), false},
      {"mostly outside the image", &bars, box(60, 119, 80, 30), false},
      {"bow-tie corners", &bars, {Point{60, 50}, Point{140, 50}, Point{60, 80}, Point{140, 80}}, false},
      {"not finite", &bars, {Point{60, 50}, Point{nan, 50}, Point{140, 80}, Point{60, 80}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shear::refine(view_of(*c.image), c.corners).has_value(), c.refined) << c.name;
  }
}

TEST(ShearGradient, SobelAtTheNearestPixel) {
  // A vertical step from 0 to 255 between columns 4 and 5, and one red pixel.
  dravik_test::Image image = dravik_test::make_image(10, 8, 3, 0, 0);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 5; x < 10; ++x)
      for (uint32_t c = 0; c < 3; ++c) image.at(x, y, c) = 255;
  const auto view = view_of(image);
  const auto g = shear::gradient(view, 4.5, 3.0);  // rounds to column 5
  ASSERT_TRUE(g.has_value());
  EXPECT_DOUBLE_EQ(g->gx, 255.0 * (0.299 + 0.587 + 0.114) * 4.0 - 0.0 * 3);
  EXPECT_EQ(g->gy, 0.0);
  EXPECT_EQ(shear::gradient(view, 3.4, 3.0)->gx, 0.0);  // column 3: flat
  // Within one pixel of the border, or not finite: no gradient.
  EXPECT_FALSE(shear::gradient(view, 0.49, 3.0).has_value());
  EXPECT_FALSE(shear::gradient(view, 8.5, 3.0).has_value());  // rounds to 9
  EXPECT_TRUE(shear::gradient(view, 8.49, 3.0).has_value());
  EXPECT_FALSE(shear::gradient(view, 3.0, 6.5).has_value());
  EXPECT_FALSE(shear::gradient(view, std::numeric_limits<double>::quiet_NaN(), 3.0).has_value());
  EXPECT_FALSE(shear::gradient(view, -1e300, 3.0).has_value());
  // Colour weights: a single red pixel above the centre.
  dravik_test::Image dot = dravik_test::make_image(3, 3, 4, 0, 0);
  dot.at(1, 0, 0) = 100;
  dot.at(1, 0, 3) = 200;  // the fourth channel is ignored
  const auto d = shear::gradient(view_of(dot), 1.0, 1.0);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->gx, 0.0);
  EXPECT_DOUBLE_EQ(d->gy, -2.0 * (0.299 * 100));
}

TEST(ShearQuantile, InterpolatesBetweenOrderStatistics) {
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  const std::vector<Case> cases = {
      {{5}, 0.3, 5},
      {{4, 1, 3, 2}, 0.5, 2.5},
      {{4, 1, 3, 2}, 0.0, 1},
      {{4, 1, 3, 2}, 1.0, 4},
      {{9, 0, 8, 1, 7, 2, 6, 3, 5, 4}, 0.72, 6.48},
      {{3, 3, 1, 3}, 0.5, 3},
  };
  for (auto c : cases) EXPECT_NEAR(shear::quantile(c.values, c.q), c.expected, 1e-12);
}

TEST(ShearLine, RobustFitIgnoresOutliers) {
  std::vector<double> x, y, w;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i);
    y.push_back(2.0 * i + 1.0);
    w.push_back(1.0 + (i % 3));
  }
  const auto exact = shear::line(x, y, w);
  ASSERT_TRUE(exact.has_value());
  EXPECT_NEAR(exact->slope, 2.0, 1e-9);
  EXPECT_NEAR(exact->intercept, 1.0, 1e-9);
  y[7] += 50.0;
  y[15] -= 80.0;
  const auto robust = shear::line(x, y, w);
  ASSERT_TRUE(robust.has_value());
  // A plain weighted least-squares fit is about 0.5 off in slope here.
  EXPECT_NEAR(robust->slope, 2.0, 0.05);
  EXPECT_NEAR(robust->intercept, 1.0, 0.5);
  // All positions equal: no line.
  const std::vector<double> same(5, 3.0), values = {1, 2, 3, 4, 5}, ones(5, 1.0);
  EXPECT_FALSE(shear::line(same, values, ones).has_value());
  EXPECT_FALSE(shear::line({}, {}, {}).has_value());
}

}  // namespace
