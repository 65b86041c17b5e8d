/*
 * Draws one libzint symbol into a grey frame and reports where its corners lie. zint_matrix
 * expands the encoded rows to their heights, and symbol_frame places that matrix through a
 * homography, flat or tilted, before blur, noise and inversion. The same matrix and homography
 * give the true corners, so these follow mirroring and tilt. If libzint refuses the data, both
 * functions return nullopt.
 */
#include "support/scan_fixtures.h"

#include <algorithm>
#include <cmath>

#include "support/render.h"

namespace dravik_test {

std::optional<ModuleMatrix> zint_matrix(int symbology, const std::string& data, const ZintOptions& options,
                                        int linear_height) {
  const auto symbol = zint_encode(symbology, data, options);
  if (!symbol) return std::nullopt;
  const ModuleMatrix& m = symbol->matrix;
  std::vector<int> heights(m.rows, linear_height);
  // A single row keeps linear_height whatever height libzint reports. In stacked symbols heights
  // are rounded but never below one, so 0.3 still gives a visible row.
  if (m.rows > 1) {
    for (int r = 0; r < m.rows; ++r) {
      const float h = r < int(symbol->row_heights.size()) ? symbol->row_heights[r] : 0.0f;
      heights[r] = h > 0.0f ? std::max(1, int(std::lround(h))) : linear_height;  // 0: libzint's free height
    }
  }
  ModuleMatrix out;
  out.cols = m.cols;
  for (int r = 0; r < m.rows; ++r) out.rows += heights[r];
  out.dark.assign(size_t(out.rows) * out.cols, 0);
  int row = 0;
  for (int r = 0; r < m.rows; ++r) {
    for (int k = 0; k < heights[r]; ++k, ++row) {
      for (int c = 0; c < m.cols; ++c) out.set(row, c, m.at(r, c));
    }
  }
  return out;
}

std::optional<SymbolFrame> symbol_frame(int symbology, const std::string& data, const FrameStyle& style,
                                        const ZintOptions& options) {
  auto matrix = zint_matrix(symbology, data, options, style.linear_height);
  if (!matrix) return std::nullopt;
  // Transposing swaps rows and columns, so it must come before the placement, which reads the
  // matrix's size.
  if (style.mirrored) matrix = matrix->transposed();
  Canvas canvas(style.width, style.height, 200.0f);
  if (style.clutter) add_clutter(canvas, style.seed);
  const double cx = style.width / 2.0 + style.offset_x, cy = style.height / 2.0 + style.offset_y;
  Homography h = Homography::placed(matrix->cols, matrix->rows, style.px_per_module, style.degrees, cx, cy);
  if (style.tilt != 0.0) {
    // The symbol plane turned about its vertical axis and seen by a pinhole camera at
    // three symbol widths, then placed as above.
    const double w = matrix->cols * style.px_per_module, hgt = matrix->rows * style.px_per_module;
    // No corner's depth exceeds a sixth of this distance, so the divisor below stays positive and
    // f lies between 6/7 and 6/5.
    const double t = style.tilt * M_PI / 180.0, distance = 3.0 * std::max(w, hgt);
    const double a = style.degrees * M_PI / 180.0;
    std::array<std::array<double, 2>, 4> quad{};
    const double xs[4] = {-w / 2, w / 2, w / 2, -w / 2}, ys[4] = {-hgt / 2, -hgt / 2, hgt / 2, hgt / 2};
    for (int i = 0; i < 4; ++i) {
      const double x = xs[i] * std::cos(t), z = xs[i] * std::sin(t);
      const double f = distance / (distance + z);
      const double px = x * f, py = ys[i] * f;
      quad[i] = {cx + px * std::cos(a) - py * std::sin(a), cy + px * std::sin(a) + py * std::cos(a)};
    }
    // Replaces the flat placement; the corners are listed in the order rect_to_quad expects.
    h = Homography::rect_to_quad(matrix->cols, matrix->rows, quad);
  }
  RenderStyle render_style;
  render_style.quiet_zone = 10;
  render_style.supersample = 2;
  render(canvas, *matrix, h, render_style);
  if (style.blur > 0.0) gaussian_blur(canvas, style.blur);
  if (style.noise > 0.0) add_noise(canvas, style.noise, style.seed + 1);
  // Inverting last turns clutter and noise over along with the symbol, as in a negative of the
  // whole picture.
  if (style.inverted)
    for (float& v : canvas.v) v = 255.0f - v;
  SymbolFrame out;
  out.grey = to_grey_bytes(canvas);
  out.width = style.width;
  out.height = style.height;
  const auto corners = rendered_corners(*matrix, h);
  for (size_t i = 0; i < 4; ++i) out.truth[i] = {float(corners[i][0]), float(corners[i][1])};
  return out;
}

}  // namespace dravik_test
