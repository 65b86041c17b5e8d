/*
 * Checks two ways of deciding whether a pair of quads lies on the same bars, Continuity and
 * Correspondence, on a rendered EAN-13 symbol and on a flat image of the same size. A scene
 * supplies the image and the symbol's corners, and most second quads are made from those corners
 * by scaling, turning or moving. The expected step counts matter as much as the verdicts: they
 * show whether a pair was refused by its geometry, rejected after sampling, or followed along the
 * bars.
 */
#include "native-core/continuity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "native-core/run_continuity.h"
#include "support/image.h"
#include "support/render.h"
#include "support/retail_fixtures.h"

namespace bc = barcode_research_core;
using bc::Point;
using bc::Quad;

namespace {

// The symbol is centred at (320, 60): 95 modules at 2 pixels make it 190 pixels wide, and the bars
// cover 60 of the 120 rows, y = 30 to 90. The positions used in the tests below depend on these
// sizes.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 120;
constexpr double kModulePx = 2.0;
constexpr double kBarRows = 30;  // module rows: 60 pixels of bars
constexpr const char* kCode = "4006381333931";

// The view reads the pixels of image in place, so image must outlive it, and pixels painted after
// make_scene are seen by the checks. A copied Scene would still view the pixels of the one it was
// copied from.
struct Scene {
  dravik_test::Image image;
  bc::sampling::ImageView view;
  Quad symbol;  // the symbol's corners, bars running along corners 0 -> 3
};

Scene make_scene(bool with_symbol, uint32_t channels = 1) {
  Scene s;
  dravik_test::Canvas canvas(kWidth, kHeight, 230.0f);
  const auto matrix = dravik_test::ModuleMatrix::from_row(dravik_test::ean13_modules(kCode), int(kBarRows));
  const auto placement = dravik_test::Homography::placed(95, kBarRows, kModulePx, 0.0, kWidth / 2.0, kHeight / 2.0);
  // Without the symbol the canvas stays at grey 230, but the corners are still filled in, so the
  // same quads can be tried on a flat image.
  if (with_symbol) {
    dravik_test::RenderStyle style;
    style.quiet_zone = 20;
    dravik_test::render(canvas, matrix, placement, style);
    dravik_test::gaussian_blur(canvas, 0.6);
  }
  s.image = dravik_test::to_image(canvas, channels);
  const auto c = dravik_test::rendered_corners(matrix, placement);
  for (size_t i = 0; i < 4; ++i) s.symbol[i] = Point{c[i][0], c[i][1]};
  s.view = bc::sampling::ImageView::create(s.image.pixels.data(), s.image.pixels.size(), s.image.width,
                                           s.image.height, s.image.channels, s.image.stride)
               .value();
  return s;
}

// The quad scaled about its centre along its centre line (sx) and across it (sy), then
// turned by degrees and moved.
Quad transformed(const Quad& q, double sx, double sy = 1.0, double degrees = 0.0, double dx = 0.0, double dy = 0.0) {
  const double cx = (q[0].x + q[1].x + q[2].x + q[3].x) / 4.0;
  const double cy = (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0;
  const double a = degrees * M_PI / 180.0;
  Quad out;
  for (size_t i = 0; i < 4; ++i) {
    // Scaling comes before the turn and works on x and y, so sx follows the centre line just for
    // an upright quad, as the ones passed in here are.
    const double x = (q[i].x - cx) * sx;
    const double y = (q[i].y - cy) * sy;
    out[i] = Point{cx + dx + x * std::cos(a) - y * std::sin(a), cy + dy + x * std::sin(a) + y * std::cos(a)};
  }
  return out;
}

// Steps of a confirming walk from A's centre line to the line of B at fraction f
// across it (the quads share their orientation).
uint64_t confirm_steps(const Quad& a, const Quad& b, double f) {
  // The walk starts in the middle of A's 0-3 edge. For two identical symbol quads that is y = 60,
  // and f = 0.2 gives y = 42 on B, so the walk takes 18 steps; f = 0.8 gives y = 78 and 18 again.
  const Point p0{(a[0].x + a[3].x) / 2.0, (a[0].y + a[3].y) / 2.0};
  const Point s{b[0].x + f * (b[3].x - b[0].x), b[0].y + f * (b[3].y - b[0].y)};
  // At least one step is counted, even when both points coincide.
  return static_cast<uint64_t>(std::max(std::ceil(std::hypot(s.x - p0.x, s.y - p0.y)), 1.0));
}

}  // namespace

TEST(Continuity, IdenticalQuadsOverASymbol) {
  const Scene s = make_scene(true);
  bc::continuity::Continuity check;
  const auto first = check.check_with_contrast(s.view, s.symbol, s.symbol);
  EXPECT_EQ(first.verdict, bc::continuity::kContinuous);
  // One step for each of the two sampled lines; the flat image below stops after the first.
  EXPECT_EQ(first.steps, 2u);
  EXPECT_NEAR(first.score, 1.0, 1e-12);
  const auto full = check.check(s.view, s.symbol, s.symbol);
  EXPECT_EQ(full.verdict, bc::continuity::kContinuous);
  // The full check adds two walks to those 2 steps, each counted as one more than its distance: 2
  // + 19 + 19 = 40.
  EXPECT_EQ(full.steps, 2 + (confirm_steps(s.symbol, s.symbol, 0.2) + 1) + (confirm_steps(s.symbol, s.symbol, 0.8) + 1));
  EXPECT_GT(full.score, 0.85);
}

TEST(Continuity, GeometryGates) {
  // On a flat image an acceptable pairing samples one line (whose contrast is too low);
  // an unacceptable one samples nothing.
  const Scene flat = make_scene(false);
  const Quad a = flat.symbol;  // 190 pixels long
  // steps has two meanings: lines sampled for an ordinary verdict, and the sampling error code
  // when the verdict is kError.
  struct Case {
    std::string name;
    Quad a;
    Quad b;
    uint64_t steps;
    uint8_t verdict;
  };
  // A refused pair and a sampled flat pair share the verdict kNotContinuous, so 0 against 1 step
  // is what tells them apart. The rows come in pairs on both sides of a limit. A corner at x = 639
  // is still valid and the pair fails on its length, 414 against 190 pixels, while 639.5 is a
  // geometry error. B may shrink to a segment, but A may not.
  const std::vector<Case> cases = {
      {"identical", a, a, 1, bc::continuity::kNotContinuous},
      {"B 9.99 % longer", a, transformed(a, 1.0999), 1, bc::continuity::kNotContinuous},
      {"B 10.1 % longer", a, transformed(a, 1.101), 0, bc::continuity::kNotContinuous},
      {"turned 5.7 degrees", a, transformed(a, 1.0, 1.0, 5.7), 1, bc::continuity::kNotContinuous},
      {"turned 5.8 degrees", a, transformed(a, 1.0, 1.0, 5.8), 0, bc::continuity::kNotContinuous},
      {"centre line 94.9 pixels", transformed(a, 94.9 / 190.0), transformed(a, 94.9 / 190.0), 0,
       bc::continuity::kNotContinuous},
      {"centre line 95 pixels", transformed(a, 95.0 / 190.0), transformed(a, 95.0 / 190.0), 1,
       bc::continuity::kNotContinuous},
      {"B as a segment", a, Quad{a[0], a[1], a[1], a[0]}, 1, bc::continuity::kNotContinuous},
      {"corner at x = width - 1", a, Quad{a[0], Point{kWidth - 1.0, a[1].y}, Point{kWidth - 1.0, a[2].y}, a[3]}, 0,
       bc::continuity::kNotContinuous},
      {"corner at x = width - 0.5", a, Quad{a[0], Point{kWidth - 0.5, a[1].y}, Point{kWidth - 0.5, a[2].y}, a[3]},
       static_cast<uint64_t>(bc::sampling::Error::Geometry), bc::continuity::kError},
      {"degenerate A", Quad{a[0], a[1], a[1], a[0]}, a, static_cast<uint64_t>(bc::sampling::Error::Geometry),
       bc::continuity::kError},
      {"B three collinear corners, not a segment", a, Quad{a[0], a[1], Point{a[1].x + 5, a[1].y}, a[3]},
       static_cast<uint64_t>(bc::sampling::Error::Geometry), bc::continuity::kError},
  };
  bc::continuity::Continuity check;
  for (const Case& c : cases) {
    const auto r = check.check_with_contrast(flat.view, c.a, c.b);
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
    EXPECT_EQ(r.steps, c.steps) << c.name;
  }

  // Lines 600 pixels apart along the bars would need 600 steps: refused unsampled.
  dravik_test::Image tall = dravik_test::make_image(300, 700, 1, 0, 128);
  const auto view = bc::sampling::ImageView::create(tall.pixels.data(), tall.pixels.size(), 300, 700, 1, 300).value();
  // The centre line is at y = 40, so moving the quad by 600 puts its corners at y = 620 to 660,
  // still inside the 700 rows; the refusal comes from the distance and not from the image border.
  const Quad top{Point{50, 20}, Point{250, 20}, Point{250, 60}, Point{50, 60}};
  EXPECT_EQ(check.check_with_contrast(view, top, transformed(top, 1.0, 1.0, 0.0, 0.0, 600.0)).steps, 0u);
  EXPECT_EQ(check.check_with_contrast(view, top, transformed(top, 1.0, 1.0, 0.0, 0.0, 500.0)).steps, 1u);
}

TEST(Continuity, BreakInTheBarsIsNotContinuous) {
  Scene s = make_scene(true, 3);
  // Paint a light stripe across the bars between A's centre line and B's lines.
  for (uint32_t y = 46; y < 50; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (uint32_t c = 0; c < 3; ++c) s.image.at(x, y, c) = 230;
    }
  }
  bc::continuity::Continuity check;
  const auto r = check.check(s.view, s.symbol, s.symbol);
  EXPECT_EQ(r.verdict, bc::continuity::kNotContinuous);
  // More than 2 steps shows that both lines passed and the verdict came from a walk.
  EXPECT_GT(r.steps, 2u);
}

TEST(Correspondence, StatusTable) {
  const Scene s = make_scene(true);
  const Scene flat = make_scene(false);
  const Quad a = s.symbol;
  bc::run_continuity::Correspondence check;

  const auto same = check.check(s.view, a, a);
  EXPECT_EQ(same.verdict, bc::run_continuity::kYes);
  EXPECT_EQ(same.status, bc::run_continuity::kAgreed);
  EXPECT_EQ(same.matched, 1);
  EXPECT_EQ(same.digits, dravik_test::ean13_digits(kCode));
  // Correspondence counts its walks without the extra step that Continuity adds, so identical
  // quads cost 1 + 1 + 18 + 18 = 38.
  EXPECT_EQ(same.steps, 1 + 1 + confirm_steps(a, a, 0.2) + confirm_steps(a, a, 0.8));

  struct Case {
    std::string name;
    const Scene* scene;
    Quad a;
    Quad b;
    int64_t steps;  // -1: not checked
    uint8_t status;
  };
  // Scaling A by 0.49 leaves 93.1 pixels, under the 95 needed. At 2.75 the quad spans x = 58.75 to
  // 581.25, inside the image itself, and it is the extension beyond its ends that leaves it.
  const std::vector<Case> cases = {
      {"B 1.34 times as long", &s, a, transformed(a, 1.34), 0, bc::run_continuity::kNoMatchingLine},
      {"B 1.33 times as long passes the gate", &s, a, transformed(a, 1.33), -1, bc::run_continuity::kNotSpanning},
      {"A shorter than 95 pixels", &s, transformed(a, 0.49), a, 0, bc::run_continuity::kShortCentreLine},
      {"extension outside the image", &s, transformed(a, 2.75), transformed(a, 2.75), 1,
       bc::run_continuity::kOutsideImage},
      {"flat region", &flat, a, a, 1, bc::run_continuity::kNoContrast},
      {"symbol in the middle half", &s, transformed(a, 1.9), transformed(a, 1.9), 1, bc::run_continuity::kNotSpanning},
  };
  for (const Case& c : cases) {
    const auto r = check.check(c.scene->view, c.a, c.b);
    EXPECT_EQ(r.status, c.status) << c.name;
    // The count is signed so that -1 can mark a row whose steps are left open; it must be skipped
    // before the cast to unsigned.
    if (c.steps >= 0) EXPECT_EQ(r.steps, static_cast<uint64_t>(c.steps)) << c.name;
    EXPECT_EQ(r.verdict, bc::run_continuity::kNo) << c.name;
  }
}
