/*
 * Draws module matrices into a grey float canvas and degrades the picture as a camera would. A
 * homography takes module coordinates to pixels; drawing runs it backwards, sampling points inside
 * each pixel and looking up the module under them, so no pixel is missed at any scale or turn.
 * Symbols blend over what the canvas already holds, so clutter belongs before them, and blur,
 * noise and contrast after them. Noise and clutter do not clamp, so values can leave 0 to 255.
 * Random steps depend on the seed passed in.
 */
#include "support/render.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace dravik_test {

ModuleMatrix ModuleMatrix::from_row(const std::vector<uint8_t>& modules, int height) {
  ModuleMatrix m;
  m.rows = height;
  m.cols = static_cast<int>(modules.size());
  m.dark.resize(size_t(m.rows) * m.cols);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < m.cols; ++c) m.set(r, c, modules[c] != 0);
  return m;
}

ModuleMatrix ModuleMatrix::from_strings(const std::vector<std::string>& rows) {
  ModuleMatrix m;
  m.rows = static_cast<int>(rows.size());
  // The first string sets the width; the others must be at least as long, because every column is
  // read from each.
  m.cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  m.dark.resize(size_t(m.rows) * m.cols);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.set(r, c, rows[r][c] == '1' || rows[r][c] == 'X' || rows[r][c] == '#');
  return m;
}

ModuleMatrix ModuleMatrix::transposed() const {
  ModuleMatrix t;
  t.rows = cols;
  t.cols = rows;
  t.dark.resize(dark.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) t.set(c, r, at(r, c));
  return t;
}

std::vector<int> module_runs(const std::vector<uint8_t>& modules) {
  std::vector<int> runs;
  for (size_t i = 0; i < modules.size(); ++i) {
    // Values are compared as dark or light, so 1 and 255 share a run. The first module opens a
    // run, which makes back() valid: 1, 1, 0, 1 gives 2, 1, 1.
    if (i == 0 || (modules[i] != 0) != (modules[i - 1] != 0)) runs.push_back(0);
    ++runs.back();
  }
  return runs;
}

std::array<double, 2> Homography::map(double u, double v) const {
  // The divisor is 1 for maps from placed() and varies over the plane under perspective.
  double d = h[6] * u + h[7] * v + h[8];
  return {(h[0] * u + h[1] * v + h[2]) / d, (h[3] * u + h[4] * v + h[5]) / d};
}

Homography Homography::inverse() const {
  // The inverse is the adjugate over the determinant; only a determinant of exactly zero throws.
  const auto& a = h;
  double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
  double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
  if (det == 0.0) throw std::invalid_argument("singular homography");
  Homography r;
  r.h = {c0 / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
         c1 / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
         c2 / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
  return r;
}

// Unit square → quad (the standard square-to-quad construction).
static Homography square_to_quad(const std::array<std::array<double, 2>, 4>& q) {
  double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1];
  double x2 = q[2][0], y2 = q[2][1], x3 = q[3][0], y3 = q[3][1];
  // Corners go round the quad from the image of (0, 0) through (1, 0), (1, 1) and (0, 1). Both
  // sums are zero for a parallelogram, which needs no perspective terms.
  double dx3 = x0 - x1 + x2 - x3, dy3 = y0 - y1 + y2 - y3;
  Homography r;
  if (dx3 == 0.0 && dy3 == 0.0) {
    r.h = {x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0, 1};
    return r;
  }
  double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  // Cramer's rule for the two perspective terms, which bring (1, 1) onto corner 2. The divisor is
  // zero when corners 1, 2 and 3 lie on one line, so the quad must not be degenerate.
  double den = dx1 * dy2 - dx2 * dy1;
  double g = (dx3 * dy2 - dx2 * dy3) / den;
  double hh = (dx1 * dy3 - dx3 * dy1) / den;
  r.h = {x1 - x0 + g * x1, x3 - x0 + hh * x3, x0, y1 - y0 + g * y1, y3 - y0 + hh * y3, y0, g, hh, 1};
  return r;
}

Homography Homography::rect_to_quad(double w, double hgt, const std::array<std::array<double, 2>, 4>& q) {
  Homography s = square_to_quad(q);
  // Pre-multiply by the scaling (u/w, v/h).
  Homography r = s;
  // Only the u and v columns are scaled; the constant column stays, so (0, 0) still maps to corner
  // 0 and u = w reaches corner 1.
  for (int row = 0; row < 3; ++row) {
    r.h[row * 3 + 0] = s.h[row * 3 + 0] / w;
    r.h[row * 3 + 1] = s.h[row * 3 + 1] / hgt;
  }
  return r;
}

Homography Homography::placed(double cols, double rows, double module_px, double degrees, double cx, double cy) {
  double a = degrees * M_PI / 180.0;
  double c = std::cos(a) * module_px, s = std::sin(a) * module_px;
  double u0 = cols / 2.0, v0 = rows / 2.0;
  Homography r;
  // The offsets bring the matrix centre to (cx, cy). For 20 by 10 modules at 3 pixels, unturned
  // and centred on (100, 50), module (0, 0) lands at (70, 35). With y pointing down, positive
  // degrees turn clockwise.
  r.h = {c, -s, cx - (c * u0 - s * v0), s, c, cy - (s * u0 + c * v0), 0, 0, 1};
  return r;
}

void render(Canvas& canvas, const ModuleMatrix& m, const Homography& to_px, const RenderStyle& style) {
  const int qz = style.quiet_zone;
  const double umin = -qz, vmin = -qz, umax = m.cols + qz, vmax = m.rows + qz;
  // Bounding box of the rendered area in pixels.
  double xs[4], ys[4];
  const double cu[4] = {umin, umax, umax, umin}, cv[4] = {vmin, vmin, vmax, vmax};
  for (int i = 0; i < 4; ++i) {
    auto p = to_px.map(cu[i], cv[i]);
    xs[i] = p[0];
    ys[i] = p[1];
  }
  // Clipping to the canvas leaves an empty range, and so no drawing, when the symbol lies wholly
  // outside.
  int x0 = std::max(0, int(std::floor(*std::min_element(xs, xs + 4))) - 1);
  int x1 = std::min(int(canvas.width) - 1, int(std::ceil(*std::max_element(xs, xs + 4))) + 1);
  int y0 = std::max(0, int(std::floor(*std::min_element(ys, ys + 4))) - 1);
  int y1 = std::min(int(canvas.height) - 1, int(std::ceil(*std::max_element(ys, ys + 4))) + 1);
  const Homography inv = to_px.inverse();
  const int ss = std::max(1, style.supersample);
  const double spread = style.ink_spread;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      int inside = 0, darkc = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          auto uv = inv.map(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
          double u = uv[0], v = uv[1];
          // The negated test also drops NaN coordinates, which fail every comparison.
          if (!(u >= umin && u < umax && v >= vmin && v < vmax)) continue;
          ++inside;
          // Quiet-zone samples count as inside but stay light. The test must come before the
          // casts, since int(-0.5) is 0 and would hit the first module.
          if (u < 0 || v < 0 || u >= m.cols || v >= m.rows) continue;
          int r = int(v), c = int(u);
          bool d = m.at(r, c);
          if (spread != 0.0) {
            // Spread acts along columns only, f being the position within the module. At 0.2, a
            // light module turns dark in the fifth next to a dark neighbour. Only direct
            // neighbours are looked at, so a bar grows by at most one module.
            double f = u - c;
            if (spread > 0 && !d) {
              d = (f < spread && c > 0 && m.at(r, c - 1)) || (f > 1.0 - spread && c + 1 < m.cols && m.at(r, c + 1));
            } else if (spread < 0 && d) {
              // Negative spread thins bars from their light sides, and the matrix edge counts as
              // light.
              double sh = -spread;
              bool left_light = c == 0 || !m.at(r, c - 1), right_light = c + 1 >= m.cols || !m.at(r, c + 1);
              if ((f < sh && left_light) || (f > 1.0 - sh && right_light)) d = false;
            }
          }
          if (d) ++darkc;
        }
      }
      if (inside == 0) continue;
      const float total = float(ss * ss);
      float cover = float(inside) / total;
      float val = (float(darkc) * style.dark + float(inside - darkc) * style.light) / float(inside);
      // Pixels on the outline keep part of the background: with 6 of 9 samples inside, a third of
      // the old value stays.
      canvas.at(x, y) = canvas.at(x, y) * (1.0f - cover) + val * cover;
    }
  }
}

void render_mapped(Canvas& canvas, const ModuleMatrix& m,
                   const std::function<std::array<double, 2>(double x, double y)>& pixel_to_module,
                   const RenderStyle& style) {
  const double qz = style.quiet_zone;
  const int ss = std::max(1, style.supersample);
  // An arbitrary mapping gives no bounding box, so the whole canvas is visited. The mapping goes
  // from pixels to modules, opposite to the homography render() takes, and ink spread is not
  // applied.
  for (uint32_t y = 0; y < canvas.height; ++y) {
    for (uint32_t x = 0; x < canvas.width; ++x) {
      int inside = 0, darkc = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          const auto uv = pixel_to_module(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
          const double u = uv[0], v = uv[1];
          if (!(u >= -qz && u < m.cols + qz && v >= -qz && v < m.rows + qz)) continue;
          ++inside;
          if (u >= 0 && v >= 0 && u < m.cols && v < m.rows && m.at(int(v), int(u))) ++darkc;
        }
      }
      if (inside == 0) continue;
      const float cover = float(inside) / float(ss * ss);
      const float val = (float(darkc) * style.dark + float(inside - darkc) * style.light) / float(inside);
      canvas.at(x, y) = canvas.at(x, y) * (1.0f - cover) + val * cover;
    }
  }
}

std::array<std::array<double, 2>, 4> rendered_corners(const ModuleMatrix& m, const Homography& to_px) {
  // The quiet zone is left out, and the corner order is the one rect_to_quad expects.
  return {to_px.map(0, 0), to_px.map(m.cols, 0), to_px.map(m.cols, m.rows), to_px.map(0, m.rows)};
}

static std::vector<double> kernel(double sigma) {
  // The kernel reaches three sigmas and at least one pixel: sigma 0.9 gives radius 3 and 7
  // weights. They are normalised, so flat areas keep their brightness.
  int r = std::max(1, int(std::ceil(3.0 * sigma)));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (auto& v : k) v /= sum;
  return k;
}

void gaussian_blur(Canvas& c, double sigma) {
  if (sigma <= 0) return;
  auto k = kernel(sigma);
  int r = int(k.size() / 2);
  // A Gaussian splits into a horizontal and a vertical pass. The first writes to a buffer, because
  // blurring in place would feed already blurred pixels into their neighbours. Edge pixels repeat
  // beyond the border.
  std::vector<float> tmp(c.v.size());
  int w = int(c.width), h = int(c.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * c.v[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
      tmp[size_t(y) * w + x] = float(s);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
      c.v[size_t(y) * w + x] = float(s);
    }
}

void add_noise(Canvas& c, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  // The standard fixes the generator's sequence but not the distribution's algorithm, so the exact
  // noise can differ between standard libraries.
  std::normal_distribution<double> n(0.0, sigma);
  for (auto& v : c.v) v = float(v + n(rng));
}

void set_contrast(Canvas& c, float lo, float hi) {
  for (auto& v : c.v) v = lo + (hi - lo) * (v / 255.0f);
}

void add_clutter(Canvas& c, uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> xd(0, int(c.width) - 1), yd(0, int(c.height) - 1), sd(4, 60);
  std::uniform_real_distribution<float> gd(60.0f, 250.0f);
  for (int i = 0; i < count; ++i) {
    // The order of the draws is part of the result: changing it changes the clutter for every
    // seed.
    int x = xd(rng), y = yd(rng), w = sd(rng), h = sd(rng);
    float g = gd(rng);
    for (int yy = y; yy < std::min<int>(c.height, y + h); ++yy)
      for (int xx = x; xx < std::min<int>(c.width, x + w); ++xx) c.at(xx, yy) = g;
  }
  std::uniform_real_distribution<float> sp(-12.0f, 12.0f);
  // Speckle comes last so that it covers the rectangles too.
  for (auto& v : c.v) v += sp(rng);
}

std::vector<float> sample_modules(const std::vector<uint8_t>& modules, double ppm, double offset_px, size_t n,
                                  double blur_modules, float dark, float light) {
  // Point samples at pixel centres of a continuous bar pattern; blur by a Gaussian in
  // modules computed by numeric integration.
  auto value_at = [&](double u) -> double {
    // Beyond the row everything is light, as if the quiet zones had no end; here 1 is light and 0
    // dark.
    long c = long(std::floor(u));
    if (c < 0 || c >= long(modules.size())) return 1.0;
    return modules[c] ? 0.0 : 1.0;
  };
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    // With 2 pixels a module and offset 10, pixel 10 samples u = 0.25, inside module 0.
    double u = (double(i) + 0.5 - offset_px) / ppm;
    double v;
    if (blur_modules <= 0) {
      v = value_at(u);
    } else {
      // 65 weighted points span four sigmas each way; dividing by their sum makes up for the cut
      // tails.
      const int steps = 64;
      double span = 4.0 * blur_modules, acc = 0, wsum = 0;
      for (int s = 0; s <= steps; ++s) {
        double t = -span + 2.0 * span * s / steps;
        double w = std::exp(-0.5 * t * t / (blur_modules * blur_modules));
        acc += w * value_at(u + t);
        wsum += w;
      }
      v = acc / wsum;
    }
    out[i] = float(dark + (light - dark) * v);
  }
  return out;
}

}  // namespace dravik_test
