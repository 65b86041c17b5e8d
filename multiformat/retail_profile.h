// Runs of a scan line found the way a retail profile decoder finds them: alternating
// light and dark extremes with a fixed hysteresis, each edge placed at the midpoint grey
// level of the two extremes it separates; and a sharpened copy of a row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::retail_profile {

// Grey levels a sample must move away from a candidate extreme to record it.
inline constexpr int kHysteresis = 8;

struct Runs {
  std::vector<uint8_t> binary;   // 1 dark, 0 light, one per sample
  std::vector<float> widths;     // sub-sample width of each run; they sum to the length
  std::vector<uint64_t> offsets;  // 0, the first sample past each edge, the length
};

// Binarises a row by its extremes: one edge at most between two consecutive extremes.
Runs runs(std::span<const uint8_t> row);
// The same into a caller's reused lists.
void runs_into(std::span<const uint8_t> row, Runs& out);

// The row sharpened by the kernel (−1, −4, 18, −4, −1) / 8 with clamped neighbours.
std::vector<uint8_t> sharpen_row(std::span<const uint8_t> row);
// The same into a caller's reused row.
void sharpen_row_into(std::span<const uint8_t> row, std::vector<uint8_t>& out);

}  // namespace barcode_multiformat::retail_profile
