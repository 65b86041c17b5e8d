/*
 * Fills a crop by mapping each output pixel centre through the projective coefficients and
 * blending the four source pixels around the resulting point. Every check comes before `out` is
 * resized, so a refused request leaves it unchanged.
 */
#include "multiformat/rectify.h"

#include <cmath>

#include "common/numeric.h"

namespace barcode_multiformat::rectify {

bool Source::sample(std::vector<uint8_t>& out, uint64_t width_out, uint64_t height_out) const {
  if (width_out == 0 || height_out == 0) return false;
  const auto pixel_count = dravik::numeric::checked_mul(width_out, height_out);
  // The cap is tested before the resize, so an oversized request cannot trigger a huge allocation.
  if (!pixel_count || *pixel_count > kMaxCropPixels) return false;
  if (pixels.empty() || width == 0 || height == 0) return false;
  for (double k : coefficients) {
    if (!std::isfinite(k)) return false;
  }
  const auto [a, b, c, d, e, f, g, h] = coefficients;
  // A source shorter than its recorded size would be read out of bounds.
  const auto source_count = dravik::numeric::checked_mul(width, height);
  if (!source_count || *source_count > pixels.size()) return false;

  out.resize(*pixel_count);
  const double max_x = static_cast<double>(width - 1);
  const double max_y = static_cast<double>(height - 1);
  uint8_t* dst = out.data();
  for (uint64_t r = 0; r < height_out; ++r) {
    const double Y = static_cast<double>(r) + 0.5;
    for (uint64_t k = 0; k < width_out; ++k) {
      const double X = static_cast<double>(k) + 0.5;
      const double w = g * X + h * Y + 1.0;
      const double x = (a * X + b * Y + c) / w;
      const double y = (d * X + e * Y + f) / w;
      uint8_t value = 0;  // a point that is not a number samples as 0
      // This range test must precede the integer casts below, which are undefined for negative or
      // infinite values. A zero `w` gives infinity or NaN; NaN fails all four comparisons and
      // keeps the value 0.
      if (x < 0.0 || y < 0.0 || x > max_x || y > max_y) {
        value = kOutsideValue;
      } else if (!std::isnan(x) && !std::isnan(y)) {
        const double fx0 = std::floor(x);
        const double fy0 = std::floor(y);
        const uint64_t x0 = static_cast<uint64_t>(fx0);
        const uint64_t y0 = static_cast<uint64_t>(fy0);
        // On the last column or row the neighbour clamps to the pixel itself, so no read passes
        // the edge.
        const uint64_t x1 = x0 + 1 < width ? x0 + 1 : width - 1;
        const uint64_t y1 = y0 + 1 < height ? y0 + 1 : height - 1;
        const double fx = x - fx0;
        const double fy = y - fy0;
        auto p = [&](uint64_t px, uint64_t py) { return static_cast<double>(pixels[py * width + px]); };
        // At x = 2.25 column 2 weighs 0.75 and column 3 weighs 0.25; rows blend likewise.
        const double v = (1.0 - fy) * ((1.0 - fx) * p(x0, y0) + fx * p(x1, y0)) +
                         fy * ((1.0 - fx) * p(x0, y1) + fx * p(x1, y1));
        value = dravik::numeric::saturate_cast<uint8_t>(std::round(v));
      }
      *dst++ = value;
    }
  }
  return true;
}

}  // namespace barcode_multiformat::rectify
