/*
 * Binarises a grey image against a local mean, in buffers that create sizes once for a fixed width
 * and height. box_threshold sums along rows into scratch, then down columns from scratch into
 * output; process hands the same buffers to the Gaussian routine. Because both share them, calls
 * on one kernel must not overlap.
 */
#include "native-core/kernel.h"

#include <algorithm>

#include "common/numeric.h"
#include "native-core/preprocess.h"

namespace barcode_research_core {

std::optional<Kernel> Kernel::create(uint64_t width, uint64_t height) {
  const auto count = dravik::numeric::checked_mul(width, height);
  if (!count || *count == 0 || *count > preprocess::kMaxPixels) return std::nullopt;
  Kernel k;
  k.input.assign(*count, 0);
  k.output.assign(*count, 0);
  k.scratch.assign(*count, 0.0);
  k.column_sums_.assign(width, 0.0);
  k.width = width;
  k.height = height;
  return k;
}

bool Kernel::box_threshold(uint64_t block, double offset) {
  if (!preprocess::valid_parameters(block, offset)) return false;
  const int64_t half = int64_t(block / 2);
  const int64_t w = int64_t(width), h = int64_t(height);
  const double b = double(block);
  auto cx = [w](int64_t x) { return std::clamp<int64_t>(x, 0, w - 1); };
  auto cy = [h](int64_t y) { return std::clamp<int64_t>(y, 0, h - 1); };
  // Rows: running sums of the input, updated by (entering − leaving).
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* in = input.data() + y * w;
    double* out = scratch.data() + y * w;
    int64_t s = 0;
    // Clamped indices repeat the border pixel. For a row 10, 20, 30 and block 3 the first sum is
    // 10 + 10 + 20 = 40; the step below adds 30 and drops 10, giving 60 for the next pixel.
    for (int64_t j = -half; j <= half; ++j) s += in[cx(j)];
    for (int64_t x = 0; x < w; ++x) {
      out[x] = double(s) / b;
      s += int64_t(in[cx(x + half + 1)]) - int64_t(in[cx(x - half)]);
    }
  }
  // Columns: every column's running sum advances one row at a time, side by side.
  std::fill(column_sums_.begin(), column_sums_.end(), 0.0);
  for (int64_t i = -half; i <= half; ++i) {
    const double* row = scratch.data() + cy(i) * w;
    for (int64_t x = 0; x < w; ++x) column_sums_[size_t(x)] += row[x];
  }
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* in = input.data() + y * w;
    uint8_t* out = output.data() + y * w;
    const double* enter = scratch.data() + cy(y + half + 1) * w;
    const double* leave = scratch.data() + cy(y - half) * w;
    for (int64_t x = 0; x < w; ++x) {
      double& t = column_sums_[size_t(x)];
      // The comparison is strict: on a flat image of 100, offset 0 gives 0 and offset 5 gives 255.
      // The sum moves on to row y + 1 only after this row's pixel is decided.
      out[x] = double(in[x]) > t / b - offset ? 255 : 0;
      t += enter[x] - leave[x];
    }
  }
  return true;
}

bool Kernel::process(uint64_t block, double offset) {
  if (!preprocess::valid_parameters(block, offset)) return false;
  preprocess::gaussian_weights(block, weights_);
  preprocess::gaussian_binarize(input, width, height, weights_, offset, scratch, output, column_sums_);
  return true;
}

}  // namespace barcode_research_core
