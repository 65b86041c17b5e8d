/*
 * Doubles an interleaved 8-bit image in both directions, then sharpens it by pushing each sample
 * away from its Gaussian-blurred surroundings. The bilinear result goes to upscaled_, the
 * horizontal blur of that to rows_, and the vertical blur is summed one row at a time in line_
 * before being mixed with upscaled_ into output_. Source rows are addressed by the image's stride,
 * while the buffers are packed without row padding.
 */
#include "native-core/enhance.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::enhance {

namespace {

// A Gaussian of σ = 3 normalised to sum 1, used exactly as these constants.
constexpr std::array<double, 19> kTaps = {
    0.0014794516787135662, 0.003804239018665086, 0.00875346226514214, 0.018023411141080636,
    0.03320772876259043,   0.05475028876252328,  0.0807753247211904,  0.10663900118033988,
    0.12597909446198644,   0.1331759960155365,   0.12597909446198644, 0.10663900118033988,
    0.0807753247211904,    0.05475028876252328,  0.03320772876259043, 0.018023411141080636,
    0.00875346226514214,   0.003804239018665086, 0.0014794516787135662};
constexpr double kGain = 1.6;
// The two weights sum to 1, so the mix equals blur + 1.6 * (sharp - blur): flat areas keep their
// level up to rounding and only local differences grow.
constexpr double kBlurWeight = 1.0 - kGain;

// Source coordinate of output index i along an axis of n source pixels: the lower
// index, the upper index and the fraction.
struct Tap {
  uint64_t lo, hi;
  double f;
};
Tap source_tap(uint64_t i, uint64_t n) {
  // Aligns pixel centres: outputs 0, 1, 2 map to -0.25, 0.25, 0.75. With n = 4, output 7 maps to
  // 3.25 and is capped at 3. n must not be 0, or n - 1 wraps.
  const double s = std::min((double(i) + 0.5) * 0.5 - 0.5, double(n - 1));
  const double lo = std::max(std::floor(s), 0.0);
  const uint64_t l = uint64_t(lo);
  // At i = 0 the negative fraction -0.25 becomes 0, so the border repeats the edge pixel instead
  // of extrapolating.
  return {l, std::min(l + 1, n - 1), std::max(s - lo, 0.0)};
}

}  // namespace

sampling::Result<std::span<const uint8_t>> UpscaleSharpen::process(const sampling::ImageView& image) {
  using dravik::numeric::checked_mul;
  const auto w2 = checked_mul(image.width, uint64_t(2)), h2 = checked_mul(image.height, uint64_t(2));
  const auto pixels = (w2 && h2) ? checked_mul(*w2, *h2) : std::nullopt;
  // The limit counts pixels, not samples; channels are multiplied in afterwards with their own
  // overflow check.
  if (!pixels || *pixels > kMaxPixels) return sampling::Error::OutputShape;
  const auto count = checked_mul(*pixels, image.channels);
  if (!count) return sampling::Error::OutputShape;
  if (!dravik::try_resize(upscaled_, *count) || !dravik::try_resize(rows_, *count) ||
      !dravik::try_resize(output_, *count)) {
    return sampling::Error::Allocation;
  }
  // Must precede the loops: a zero width or height would wrap n - 1 in source_tap.
  if (*pixels == 0) return std::span<const uint8_t>(output_);
  const uint64_t W = *w2, H = *h2, ch = image.channels;

  for (uint64_t y = 0; y < H; ++y) {
    const Tap ty = source_tap(y, image.height);
    const uint8_t* row0 = image.data + ty.lo * image.stride;
    const uint8_t* row1 = image.data + ty.hi * image.stride;
    for (uint64_t x = 0; x < W; ++x) {
      const Tap tx = source_tap(x, image.width);
      for (uint64_t k = 0; k < ch; ++k) {
        const int p00 = row0[tx.lo * ch + k], p10 = row0[tx.hi * ch + k];
        const int p01 = row1[tx.lo * ch + k], p11 = row1[tx.hi * ch + k];
        const double top = double(p00) + double(p10 - p00) * tx.f;
        const double bottom = double(p01) + double(p11 - p01) * tx.f;
        // Fractions are dropped, not rounded: 10.75 is stored as 10.
        upscaled_[(y * W + x) * ch + k] = static_cast<uint8_t>(std::trunc(std::clamp(top + (bottom - top) * ty.f, 0.0, 255.0)));
      }
    }
  }
  // Horizontal blur; away from the edges no index needs clamping (same terms, same order).
  const int64_t last_x = int64_t(W) - 1, last_y = int64_t(H) - 1;
  for (uint64_t y = 0; y < H; ++y) {
    const uint8_t* up = upscaled_.data() + y * W * ch;
    double* out = rows_.data() + y * W * ch;
    for (int64_t x = 0; x <= last_x; ++x) {
      const bool inside = x >= 9 && x + 9 <= last_x;
      for (uint64_t k = 0; k < ch; ++k) {
        double s = 0.0;
        for (int64_t j = 0; j < 19; ++j) {
          // Indices past an edge repeat the edge pixel, so all 19 weights still count and borders
          // do not darken.
          const int64_t sx = inside ? x - 9 + j : std::clamp<int64_t>(x - 9 + j, 0, last_x);
          s += double(up[uint64_t(sx) * ch + k]) * kTaps[size_t(j)];
        }
        // Kept unrounded, so precision is lost only after the vertical pass.
        out[uint64_t(x) * ch + k] = s;
      }
    }
  }
  // Vertical blur of one output row side by side, tap after tap (each element adds its
  // terms in tap order), then the sharpening.
  const uint64_t row_len = W * ch;
  line_.resize(row_len);
  for (int64_t y = 0; y <= last_y; ++y) {
    std::fill(line_.begin(), line_.end(), 0.0);
    for (int64_t j = 0; j < 19; ++j) {
      // Reads up to nine rows below y, so the horizontal pass must have finished for the whole
      // image.
      const double* src = rows_.data() + uint64_t(std::clamp<int64_t>(y - 9 + j, 0, last_y)) * row_len;
      const double t = kTaps[size_t(j)];
      for (uint64_t i = 0; i < row_len; ++i) line_[i] += src[i] * t;
    }
    const uint8_t* up = upscaled_.data() + uint64_t(y) * row_len;
    uint8_t* out = output_.data() + uint64_t(y) * row_len;
    for (uint64_t i = 0; i < row_len; ++i) {
      const double b = std::trunc(std::clamp(line_[i], 0.0, 255.0));
      // A sample of 200 over a blur of 151 gives 320 - 90.6 = 229.4, stored as 229; 250 over 200
      // gives 280, clamped to 255.
      out[i] = static_cast<uint8_t>(std::trunc(std::clamp(kGain * double(up[i]) + kBlurWeight * b, 0.0, 255.0)));
    }
  }
  return std::span<const uint8_t>(output_);
}

}  // namespace barcode_research_core::enhance
