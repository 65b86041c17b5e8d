/*
 * Draws EAN-13 test frames and measures their outlines. The frame is built on one canvas: clutter
 * first, then each placement's symbol, encoded by libzint, drawn through a homography that also
 * gives its true corners. Blur and noise come last and act on clutter and symbols alike, while the
 * true corners stay exact.
 */
#include "support/stripes_fixtures.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/render.h"
#include "support/zint.h"

namespace dravik_test {

StripesFrame ean13_frame(uint32_t width, uint32_t height, const std::vector<SymbolPlacement>& placements, uint32_t seed,
                        double blur_sigma, double noise_sigma, bool clutter) {
  Canvas canvas(width, height, 225.0f);
  if (clutter) add_clutter(canvas, seed, 40);
  StripesFrame frame;
  for (const SymbolPlacement& p : placements) {
    // Only 12 digits go in, so libzint appends the check digit: 590123412345 gets 7. A wrong
    // thirteenth digit in the text is therefore ignored.
    std::optional<ZintSymbol> symbol = zint_encode(BARCODE_EANX, p.text.substr(0, 12));
    if (!symbol) throw std::runtime_error("libzint could not encode the EAN-13 fixture");
    const std::vector<uint8_t> row = zint_row(*symbol, 0);
    const ModuleMatrix matrix = ModuleMatrix::from_row(row, p.bar_modules);
    const Homography h = Homography::placed(matrix.cols, matrix.rows, p.module_px, p.degrees, p.cx, p.cy);
    RenderStyle style;
    style.quiet_zone = 10;
    render(canvas, matrix, h, style);
    const auto corners = rendered_corners(matrix, h);
    barcode_research_core::Quad truth;
    for (int i = 0; i < 4; ++i) truth[i] = {corners[i][0], corners[i][1]};
    frame.truths.push_back(truth);
  }
  gaussian_blur(canvas, blur_sigma);
  // The next seed keeps the noise from restarting the sequence that placed the clutter.
  if (noise_sigma > 0.0) add_noise(canvas, noise_sigma, seed + 1);
  frame.image = to_image(canvas);
  return frame;
}

// The view points into the image's own pixels, so the image must outlive it.
barcode_research_core::sampling::ImageView view_of(const Image& image) {
  auto view = barcode_research_core::sampling::ImageView::create(image.pixels.data(), image.pixels.size(), image.width,
                                                                 image.height, image.channels, image.stride);
  if (!view) throw std::runtime_error("test image does not form a valid view");
  return *view;
}

double quad_area(const barcode_research_core::Quad& q) {
  double s = 0.0;
  for (size_t i = 0; i < q.size(); ++i) {
    const auto& a = q[i];
    // The modulo closes the outline from the last corner to the first. A 10 by 5 rectangle sums to
    // 100, halved to 50, and the absolute value makes the corner order's direction irrelevant.
    const auto& b = q[(i + 1) % q.size()];
    s += a.x * b.y - a.y * b.x;
  }
  return std::abs(s) / 2.0;
}

}  // namespace dravik_test
