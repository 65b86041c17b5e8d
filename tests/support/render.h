// Rendering of symbols into test canvases: a module matrix (matrix symbologies, or a
// linear symbol given as one row of modules stretched to a height) drawn through a
// projective map, then blur, noise, contrast and clutter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/image.h"

namespace dravik_test {

// A grid of modules, row-major; dark = 1.
struct ModuleMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> dark;

  bool at(int r, int c) const { return dark[size_t(r) * cols + c] != 0; }
  void set(int r, int c, bool d) { dark[size_t(r) * cols + c] = d ? 1 : 0; }
  // The matrix with each row repeated `height` times... for a single-row (linear) symbol.
  static ModuleMatrix from_row(const std::vector<uint8_t>& modules, int height);
  // Parses rows of '1'/'0' (or 'X'/'.') characters.
  static ModuleMatrix from_strings(const std::vector<std::string>& rows);
  ModuleMatrix transposed() const;
};

// Run lengths of a row of modules, starting with the first module's colour.
std::vector<int> module_runs(const std::vector<uint8_t>& modules);

// A 3×3 projective map, row-major, taking (u, v) to ((h0 u + h1 v + h2) / d, (h3 u + h4 v + h5) / d)
// with d = h6 u + h7 v + h8.
struct Homography {
  std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

  std::array<double, 2> map(double u, double v) const;
  Homography inverse() const;
  // The map of the rectangle [0, w] × [0, h] onto the quad q (corners in order (0,0), (w,0), (w,h), (0,h)).
  static Homography rect_to_quad(double w, double h, const std::array<std::array<double, 2>, 4>& q);
  // Scale by `module_px`, rotate by `degrees` about the symbol centre, and put that centre at (cx, cy).
  static Homography placed(double cols, double rows, double module_px, double degrees, double cx, double cy);
};

struct RenderStyle {
  float dark = 20.0f;
  float light = 235.0f;
  int quiet_zone = 0;      // light modules drawn around the symbol
  int supersample = 4;     // samples per pixel side for anti-aliasing
  // Ink spread in modules: each dark module grows by this much on each side along the
  // columns (negative shrinks). Applied to linear symbols' bars.
  double ink_spread = 0.0;
};

// Draws the matrix (plus quiet zone) onto the canvas: pixel centres (x + 0.5, y + 0.5) are
// mapped back through the inverse of `module_to_pixel` into module coordinates.
void render(Canvas& canvas, const ModuleMatrix& matrix, const Homography& module_to_pixel,
            const RenderStyle& style = {});

// Draws the matrix through any map from a pixel point to module coordinates (column,
// row), so that symbols can be drawn bent or distorted: every canvas pixel whose samples
// fall in the matrix plus quiet zone is covered, like `render`.
void render_mapped(Canvas& canvas, const ModuleMatrix& matrix,
                   const std::function<std::array<double, 2>(double x, double y)>& pixel_to_module,
                   const RenderStyle& style = {});

// The corners of the matrix's module area (without quiet zone) in pixels, in polygon order.
std::array<std::array<double, 2>, 4> rendered_corners(const ModuleMatrix& matrix, const Homography& module_to_pixel);

void gaussian_blur(Canvas& canvas, double sigma);
void add_noise(Canvas& canvas, double sigma, uint32_t seed);
// Maps the canvas linearly so that 0 → lo and 255 → hi.
void set_contrast(Canvas& canvas, float lo, float hi);
// Random grey rectangles and speckle: a cluttered background that has no bar code.
void add_clutter(Canvas& canvas, uint32_t seed, int count = 40);

// One-dimensional helpers for profile-level tests: a bar pattern sampled at `px_per_module`
// along a line, blurred by sigma (in modules), with values 0 (dark) to 1 (light) mapped
// to [dark, light].
std::vector<float> sample_modules(const std::vector<uint8_t>& modules, double px_per_module, double offset_px,
                                  size_t n, double blur_modules = 0.0, float dark = 0.0f, float light = 1.0f);

}  // namespace dravik_test
