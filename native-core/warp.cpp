/*
 * Resamples an image through a 3x3 projective matrix into a buffer that the Warper reuses,
 * optionally reducing the result to one luminance byte per pixel. The matrix maps output
 * coordinates to source coordinates, so each output pixel looks up its own source position and
 * blends the four pixels around it. warp_luminance runs warp_inner first and then compacts the
 * same buffer in place. The returned spans view that buffer, so the next warp overwrites what they
 * show.
 */
#include "native-core/warp.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::warp {

namespace {

constexpr double kMinWeight = 1e-9;

// Index of a floored coordinate clamped to [0, last], clamped in floating point first so
// that huge values never reach an integer conversion.
inline uint64_t clamped_index(double floored, uint64_t last) {
  // NaN fails this comparison and also gives 0.
  if (!(floored > 0.0)) return 0;
  if (floored >= double(last)) return last;
  return uint64_t(floored);
}

}  // namespace

sampling::Result<std::span<const uint8_t>> Warper::warp_inner(const sampling::ImageView& image,
                                                              const std::array<double, 9>& m, uint64_t width,
                                                              uint64_t height) {
  using dravik::numeric::checked_mul;
  // The products are checked for overflow before use, so the later index arithmetic over width,
  // height and channels stays in range.
  const auto pixels = checked_mul(width, height);
  if (!pixels || width == 0 || height == 0 || *pixels > kMaxPixels) return sampling::Error::OutputShape;
  const auto bytes = checked_mul(*pixels, image.channels);
  if (!bytes) return sampling::Error::OutputShape;

  const double corners[4][2] = {{0.0, 0.0}, {double(width), 0.0}, {double(width), double(height)}, {0.0, double(height)}};
  bool negative = false, positive = false;
  for (const auto& c : corners) {
    const double w = m[6] * c[0] + m[7] * c[1] + m[8];
    if (!std::isfinite(w) || std::fabs(w) < kMinWeight) return sampling::Error::Geometry;
    const double x = (m[0] * c[0] + m[1] * c[1] + m[2]) / w;
    const double y = (m[3] * c[0] + m[4] * c[1] + m[5]) / w;
    if (!std::isfinite(x) || !std::isfinite(y)) return sampling::Error::Geometry;
    negative = negative || w < 0.0;
    positive = positive || w > 0.0;
  }
  // The divisor w is linear in x and y, so one sign at all four corners means it cannot reach zero
  // at a pixel centre between them. With w = 1 - 0.01x and width 200, the corners give 1 and -1
  // and the warp is refused.
  if (negative && positive) return sampling::Error::Geometry;

  // Cleared before the buffer changes, so an error from here on leaves length at 0.
  length = 0;
  if (!dravik::try_resize(crop, *bytes)) return sampling::Error::Allocation;

  const uint64_t ch = image.channels, last_x = image.width - 1, last_y = image.height - 1;
  for (uint64_t oy = 0; oy < height; ++oy) {
    const double Y = double(oy) + 0.5;
    for (uint64_t ox = 0; ox < width; ++ox) {
      const double X = double(ox) + 0.5;
      const double w = m[6] * X + m[7] * Y + m[8];
      // Half a pixel is added to reach the output pixel's centre and taken off again to return to
      // source indices. The identity matrix thus gives whole numbers and copies pixels exactly.
      const double sx = (m[0] * X + m[1] * Y + m[2]) / w - 0.5;
      const double sy = (m[3] * X + m[4] * Y + m[5]) / w - 0.5;
      if (!std::isfinite(sx) || !std::isfinite(sy)) return sampling::Error::Geometry;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const double fx = sx - fx0, fy = sy - fy0;
      // Positions beyond the border repeat the edge pixel: sx = -0.25 floors to -1, and both
      // columns clamp to 0. The image needs at least one column and one row, or last_x or last_y
      // wraps.
      const uint64_t c0 = clamped_index(fx0, last_x), c1 = clamped_index(fx0 + 1.0, last_x);
      const uint64_t r0 = clamped_index(fy0, last_y), r1 = clamped_index(fy0 + 1.0, last_y);
      const uint8_t* p00 = image.data + r0 * image.stride + c0 * ch;
      const uint8_t* p10 = image.data + r0 * image.stride + c1 * ch;
      const uint8_t* p01 = image.data + r1 * image.stride + c0 * ch;
      const uint8_t* p11 = image.data + r1 * image.stride + c1 * ch;
      uint8_t* out = crop.data() + (oy * width + ox) * ch;
      for (uint64_t k = 0; k < ch; ++k) {
        // The difference is taken in int because it can be negative. Values 100 and 200 with fx =
        // 0.25 give 125.
        const double top = double(p00[k]) + double(int(p10[k]) - int(p00[k])) * fx;
        const double bottom = double(p01[k]) + double(int(p11[k]) - int(p01[k])) * fx;
        const double v = std::round(top + (bottom - top) * fy);
        out[k] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  length = *bytes;
  return std::span<const uint8_t>(crop.data(), length);
}

sampling::Result<std::span<const uint8_t>> Warper::warp_luminance(const sampling::ImageView& image,
                                                                  const std::array<double, 9>& matrix,
                                                                  uint64_t width, uint64_t height) {
  auto inner = warp_inner(image, matrix, width, height);
  if (!inner) return inner.error();
  const uint64_t pixels = width * height, ch = image.channels;
  if (ch > 1) {
    for (uint64_t i = 0; i < pixels; ++i) {
      const uint8_t* p = crop.data() + i * ch;
      // The weights sum to 1024 and 512 rounds the shift, so equal channels keep their value.
      // Writing in place works because byte i never lies beyond the pixel being read, which starts
      // at i * ch. More than one channel means at least three here, as p[2] is read.
      crop[i] = static_cast<uint8_t>((306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10);
    }
  }
  // The buffer keeps its full size; only the first pixels bytes are luminance, and the span ends
  // there.
  length = pixels;
  return std::span<const uint8_t>(crop.data(), length);
}

}  // namespace barcode_research_core::warp
