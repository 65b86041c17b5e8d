// Local-mean binarisation of an 8-bit image: 255 where a pixel is lighter than its
// Gaussian-weighted local mean less an offset, 0 elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::preprocess {

// Largest image (pixels) either binarisation accepts.
inline constexpr uint64_t kMaxPixels = 8'000'000;

// The block and offset rule of every binarisation: odd block in 3..101, finite offset.
bool valid_parameters(uint64_t block, double offset);

// The normalised Gaussian weights (2r + 1 of them) of a block.
void gaussian_weights(uint64_t block, std::vector<double>& weights);

// Gaussian binarisation of a w × h grey image (rows back to back) into `out`, through the
// horizontal-pass buffer `rows`; both already hold w × h elements. `line` is scratch of
// one row of vertical sums.
void gaussian_binarize(std::span<const uint8_t> grey, uint64_t width, uint64_t height,
                       std::span<const double> weights, double offset, std::span<double> rows,
                       std::span<uint8_t> out, std::vector<double>& line);

// Binarises an image of 1, 3 or 4 channels with the Gaussian mean; keeps its buffers
// and weights between calls.
class AdaptiveThreshold {
 public:
  // The output bytes (valid until the next call), or `Parameters`, `OutputShape` or
  // `Allocation`.
  sampling::Result<std::span<const uint8_t>> process(const sampling::ImageView& image, uint64_t block,
                                                     double offset);
  // The output buffer of the last call (empty before the first).
  const std::vector<uint8_t>& output() const { return output_; }

 private:
  std::vector<uint8_t> grey_;
  std::vector<double> rows_;
  std::vector<uint8_t> output_;
  std::vector<double> weights_;
  std::vector<double> line_;
  std::optional<uint64_t> block_;
};

}  // namespace barcode_research_core::preprocess
