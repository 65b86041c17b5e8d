/*
 * Builds synthetic frames with EAN-13 symbols at known positions, or with background alone. Both
 * rate_frame and clutter_frame choose their parameters from a seed and hand them to retail_frame,
 * which paints clutter, then symbols, then blur and noise. The symbols go over the clutter so that
 * their bars and quiet zones stay uncovered by it, while blur and noise act on the finished scene.
 * The corners that place a symbol are also returned as its true field, so drawing and ground truth
 * agree.
 */
#include "support/retail_frames.h"

#include <array>
#include <cmath>
#include <random>

#include "support/render.h"
#include "support/retail_fixtures.h"

namespace dravik_test {
namespace {

constexpr int kQuietModules = 12;

// Groups of parallel bars of random widths (3 to 14 bars, not a symbol) at random angles:
// background that a bar-code reader must not read.
void add_bar_clutter(Canvas& canvas, std::mt19937& rng, int groups) {
  std::uniform_real_distribution<double> xd(0.0, canvas.width), yd(0.0, canvas.height), ad(0.0, M_PI);
  std::uniform_real_distribution<double> wd(1.5, 9.0), hd(15.0, 70.0), gd(30.0, 120.0);
  std::uniform_int_distribution<int> nd(3, 14);
  for (int g = 0; g < groups; ++g) {
    // The generator is shared by all groups, so adding, removing or reordering a draw changes the
    // rest of the clutter for a given seed.
    const double cx = xd(rng), cy = yd(rng), a = ad(rng), half_h = hd(rng) / 2.0;
    const float grey = float(gd(rng));
    const int n = nd(rng);
    std::vector<std::array<double, 2>> bars;  // [start, end) along the normal
    double u = 0.0;
    for (int i = 0; i < n; ++i) {
      const double w = wd(rng);
      bars.push_back({u, u + w});
      // Advances past the bar and a random gap, so u ends after the last gap. Bars 4 and 5 wide
      // with gaps 2 and 3 give [0, 4), [6, 11) and u = 14.
      u += w + wd(rng);
    }
    const double c = std::cos(a), s = std::sin(a);
    // Bounding box of the group's rectangle [0, u] x [-half_h, half_h] (along, across).
    double xmin = cx, xmax = cx, ymin = cy, ymax = cy;
    for (const double along : {0.0, u}) {
      for (const double across : {-half_h, half_h}) {
        const double x = cx + along * c - across * s, y = cy + along * s + across * c;
        xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
      }
    }
    // The margins make up for truncation to int, and the clamp keeps the canvas writes in bounds;
    // x1 and y1 are exclusive.
    const int x0 = std::max(0, int(xmin) - 1), x1 = std::min(int(canvas.width), int(xmax) + 2);
    const int y0 = std::max(0, int(ymin) - 1), y1 = std::min(int(canvas.height), int(ymax) + 2);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        // Rotates the pixel centre back by the group's angle, giving its position along the normal
        // and along the bars.
        const double along = dx * c + dy * s, across = -dx * s + dy * c;
        if (std::abs(across) > half_h || along < 0.0 || along >= u) continue;
        for (const auto& b : bars) {
          // Bars are in ascending order, so a point before this bar's start lies in a gap and no
          // later bar can hold it.
          if (along < b[0]) break;
          if (along < b[1]) {
            canvas.at(uint32_t(x), uint32_t(y)) = grey;
            break;
          }
        }
      }
    }
  }
}

// The pixel position of the symbol-plane point (u, v) (pixels at the symbol's scale,
// origin at its centre) after tilt, projection and rotation.
std::array<double, 2> project(const RetailSymbol& s, double u, double v) {
  const double t = s.tilt_degrees * M_PI / 180.0;
  double x = u, y = v, z = 0.0;
  if (s.tilt_axis == 0) {
    x = u * std::cos(t);
    z = u * std::sin(t);
  } else {
    y = v * std::cos(t);
    z = v * std::sin(t);
  }
  // Points with positive z are farther away and shrink. With camera_px 1000, a 30 degree tilt and
  // axis 0, u = 200 gives z = 100 and x of about 157, while u = -200 gives about -192. camera_px +
  // z must stay positive.
  const double k = s.camera_px / (s.camera_px + z);
  x *= k;
  y *= k;
  const double a = s.degrees * M_PI / 180.0;
  return {s.cx + x * std::cos(a) - y * std::sin(a), s.cy + x * std::sin(a) + y * std::cos(a)};
}

}  // namespace

RetailFrame retail_frame(uint32_t width, uint32_t height, const std::vector<RetailSymbol>& symbols,
                         const RetailStyle& style) {
  Canvas canvas(width, height, 225.0f);
  std::mt19937 rng(style.seed);
  if (style.clutter) {
    // Scales clutter with the frame area in units of 640x480, rounded: 1280x720 gives 3, hence a
    // count of 120 for add_clutter and 18 bar groups.
    const int area_units = int(double(width) * height / (640.0 * 480.0) + 0.5);
    add_clutter(canvas, style.seed, 40 * std::max(1, area_units));
    add_bar_clutter(canvas, rng, 6 * std::max(1, area_units));
  }
  RetailFrame frame;
  for (const RetailSymbol& s : symbols) {
    const ModuleMatrix matrix = ModuleMatrix::from_row(ean13_modules(s.text), s.bar_modules);
    const double w = matrix.cols * s.module_px, h = matrix.rows * s.module_px;
    // The corner order must match rect_to_quad: (0,0), (w,0), (w,h), (0,h). They bound the bars
    // without the quiet zone, which render draws by carrying the same map beyond the rectangle.
    const std::array<std::array<double, 2>, 4> corners{project(s, -w / 2, -h / 2), project(s, w / 2, -h / 2),
                                                       project(s, w / 2, h / 2), project(s, -w / 2, h / 2)};
    const Homography to_px = Homography::rect_to_quad(matrix.cols, matrix.rows, corners);
    RenderStyle render_style;
    render_style.quiet_zone = kQuietModules;
    render(canvas, matrix, to_px, render_style);
    barcode_research_core::Quad field;
    for (size_t i = 0; i < 4; ++i) field[i] = {corners[i][0], corners[i][1]};
    frame.fields.push_back(field);
  }
  gaussian_blur(canvas, style.blur_px);
  // The offset gives the noise a different seed from the clutter's.
  if (style.noise > 0.0) add_noise(canvas, style.noise, style.seed + 7919);
  frame.image = to_image(canvas);
  return frame;
}

RateFrame rate_frame(const RateCase& c) {
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  // Unsigned arithmetic wraps, so any seed is valid; the mixing separates the placement draws from
  // the digit and clutter draws, which use the plain seed.
  std::mt19937 rng(c.seed * 2654435761u + 17u);
  RetailSymbol s;
  s.text = c.text.empty() ? random_ean13(c.seed) : c.text;
  s.module_px = c.module_px;
  s.degrees = c.degrees;
  s.tilt_degrees = c.tilt_degrees;
  s.tilt_axis = c.tilt_axis;
  // Half the diagonal of the drawn area with its quiet zone, so that it fits at any angle.
  const double reach =
      std::hypot((95.0 + 2 * kQuietModules) * c.module_px, (s.bar_modules + 2 * kQuietModules) * c.module_px) / 2.0;
  // For 3 px modules reach is about 218.5, so y runs from 218.5 to 501.5. At 5 px reach is about
  // 364, more than half the height, and min and max collapse the range to 360, which centres the
  // symbol vertically. The x range needs reach to be at most 640.
  std::uniform_real_distribution<double> xd(reach, kWidth - reach), yd(std::min(reach, kHeight / 2.0),
                                                                       std::max(kHeight - reach, kHeight / 2.0));
  s.cx = xd(rng);
  s.cy = yd(rng);
  RateFrame out;
  out.frame = retail_frame(kWidth, kHeight, {s}, RetailStyle{c.blur_modules * c.module_px, c.noise, true, c.seed});
  out.text = s.text;
  out.quads = {enlarged(out.frame.fields[0], 1.15), rect_quad(0, 0, kWidth, kHeight)};
  return out;
}

RateFrame clutter_frame(uint32_t seed) {
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  std::mt19937 rng(seed * 2246822519u + 3u);
  std::uniform_real_distribution<double> wd(150.0, 480.0), hd(100.0, 300.0), ud(0.0, 1.0);
  std::uniform_real_distribution<double> noise(2.0, 6.0), blur(0.4, 2.4);
  RateFrame out;
  // Braced initialisers are evaluated left to right, so blur is drawn before noise.
  out.frame = retail_frame(kWidth, kHeight, {}, RetailStyle{blur(rng), noise(rng), true, seed});
  for (int i = 0; i < 3; ++i) {
    const double w = wd(rng), h = hd(rng);
    // Scaling by the space left over keeps the whole region inside the frame.
    const double x0 = ud(rng) * (kWidth - w), y0 = ud(rng) * (kHeight - h);
    out.quads.push_back(rect_quad(x0, y0, x0 + w, y0 + h));
  }
  out.quads.push_back(rect_quad(0, 0, kWidth, kHeight));
  return out;
}

std::string random_ean13(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> digit(0, 9);
  std::string text;
  int sum = 0;
  for (int i = 0; i < 12; ++i) {
    const int d = digit(rng);
    text.push_back(char('0' + d));
    sum += d * (i % 2 == 0 ? 1 : 3);
  }
  // For 400638133393 the weighted sum is 89, so the check digit is 1; the outer % 10 turns 10 into
  // 0 when the sum is a multiple of ten.
  text.push_back(char('0' + (10 - sum % 10) % 10));
  return text;
}

barcode_research_core::Quad enlarged(const barcode_research_core::Quad& q, double factor) {
  double mx = 0.0, my = 0.0;
  for (const auto& p : q) {
    mx += p.x / 4.0;
    my += p.y / 4.0;
  }
  barcode_research_core::Quad out;
  // Moves each corner along its ray from the mean: 100 px away becomes 115 at factor 1.15. Nothing
  // is clamped, so corners may leave the frame.
  for (size_t i = 0; i < 4; ++i) out[i] = {mx + (q[i].x - mx) * factor, my + (q[i].y - my) * factor};
  return out;
}

barcode_research_core::Quad rect_quad(double x0, double y0, double x1, double y1) {
  return barcode_research_core::Quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

}  // namespace dravik_test
