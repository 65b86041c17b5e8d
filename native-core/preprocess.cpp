/*
 * Thresholds each pixel against a Gaussian mean of its surroundings, computed as two
 * one-dimensional passes. process checks its arguments, sizes the buffers, refreshes the weights
 * if the block changed, packs the image into a grey plane without row padding, and hands it to
 * gaussian_binarize. That function writes horizontal sums to `rows` and then gathers them
 * vertically one output row at a time in `line`. Pixels beyond an edge repeat the edge pixel.
 */
#include "native-core/preprocess.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "common/reserve.h"

namespace barcode_research_core::preprocess {

bool valid_parameters(uint64_t block, double offset) {
  return block % 2 == 1 && block >= 3 && block <= 101 && std::isfinite(offset);
}

void gaussian_weights(uint64_t block, std::vector<double>& weights) {
  // Sigma follows from the block, and the radius from sigma, so the kernel can be wider than the
  // block: block 3 gives sigma 0.8, radius 3 and 7 weights.
  const double sigma = ((double(block - 1) * 0.5) - 1.0) * 0.3 + 0.8;
  const int64_t r = std::max<int64_t>(1, int64_t(std::ceil(3.0 * sigma)));
  weights.resize(size_t(2 * r + 1));
  const double denominator = (sigma * 2.0) * sigma;
  for (int64_t k = -r; k <= r; ++k) weights[size_t(k + r)] = std::exp(-double(k * k) / denominator);
  double sum = 0.0;
  for (double w : weights) sum += w;
  // Weights summing to 1 keep the mean of a flat area at its own grey level, up to rounding.
  for (double& w : weights) w /= sum;
}

void gaussian_binarize(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                       std::span<const double> weights, double offset, std::span<double> rows,
                       std::span<uint8_t> out, std::vector<double>& line) {
  const int64_t r = int64_t(weights.size() / 2);
  const int64_t w = int64_t(width), h = int64_t(height);
  // Horizontal pass. Interior pixels need no clamping; their sums are formed side by
  // side, tap after tap, each pixel adding its terms in the order k = −r .. r.
  const int64_t lo = std::min(r, w), hi = std::max(lo, w - r);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* g = grey.data() + y * w;
    double* row = rows.data() + y * w;
    auto clamped = [&](int64_t x) {
      double s = 0.0;
      for (int64_t k = -r; k <= r; ++k) s += double(g[std::clamp<int64_t>(x + k, 0, w - 1)]) * weights[size_t(k + r)];
      row[x] = s;
    };
    for (int64_t x = 0; x < lo; ++x) clamped(x);
    // The interior sums accumulate in place, and the buffer may still hold values of an earlier
    // call.
    std::fill(row + lo, row + hi, 0.0);
    for (int64_t k = 0; k <= 2 * r; ++k) {
      const double weight = weights[size_t(k)];
      const uint8_t* src = g + (k - r);
      for (int64_t x = lo; x < hi; ++x) row[x] += double(src[x]) * weight;
    }
    for (int64_t x = hi; x < w; ++x) clamped(x);
  }
  // The vertical sums of one output row are formed side by side, tap after tap, so that
  // every pixel adds its terms in the order k = −r .. r.
  line.resize(size_t(w));
  for (int64_t y = 0; y < h; ++y) {
    std::fill(line.begin(), line.end(), 0.0);
    for (int64_t k = -r; k <= r; ++k) {
      const double* src = rows.data() + std::clamp<int64_t>(y + k, 0, h - 1) * w;
      const double weight = weights[size_t(k + r)];
      for (int64_t x = 0; x < w; ++x) line[size_t(x)] += src[x] * weight;
    }
    const uint8_t* g = grey.data() + y * w;
    uint8_t* o = out.data() + y * w;
    for (int64_t x = 0; x < w; ++x) {
      // The mean loses its fraction before the offset is taken: mean 100.7 and offset 2 give 98,
      // so grey 98 becomes 0 and 99 becomes 255.
      const double t = std::trunc(std::clamp(line[size_t(x)], 0.0, 255.0)) - offset;
      o[x] = double(g[x]) > t ? 255 : 0;
    }
  }
}

sampling::Result<std::span<const uint8_t>> AdaptiveThreshold::process(const sampling::ImageView& image,
                                                                      uint64_t block, double offset) {
  if (!valid_parameters(block, offset)) return sampling::Error::Parameters;
  const auto count = dravik::numeric::checked_mul(image.width, image.height);
  // An overflowing pixel count is reported like one that is too large.
  if (!count || *count > kMaxPixels) return sampling::Error::OutputShape;
  if (!dravik::try_resize(grey_, *count) || !dravik::try_resize(rows_, *count) ||
      !dravik::try_resize(output_, *count)) {
    return sampling::Error::Allocation;
  }
  // Weights depend on the block alone, so a new offset does not recompute them.
  if (block_ != block) {
    gaussian_weights(block, weights_);
    block_ = block;
  }
  for (uint64_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.data + y * image.stride;
    uint8_t* dst = grey_.data() + y * image.width;
    if (image.channels == 1) {
      std::copy(src, src + image.width, dst);
      continue;
    }
    for (uint64_t x = 0; x < image.width; ++x) {
      const uint8_t* p = src + x * image.channels;
      // Luma from the first three channels, truncated rather than rounded; a fourth is ignored.
      const double v = (0.299 * double(p[0]) + 0.587 * double(p[1])) + 0.114 * double(p[2]);
      dst[x] = static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0)));
    }
  }
  gaussian_binarize(grey_, image.width, image.height, weights_, offset, rows_, output_, line_);
  return std::span<const uint8_t>(output_);
}

}  // namespace barcode_research_core::preprocess
