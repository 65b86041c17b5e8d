// The grey-template EAN-8 reader: re-reads the eight digits of an EAN-8 whose bars the
// run decoder located, from the grey samples of the line rather than from run widths,
// by matching each digit against a bank of blurred templates. It survives blur and low
// resolution that defeat width measurement, and refuses unclear digits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace barcode_multiformat::retail_gray {

// A digit is taken only when its best template score reaches this and leads the second
// best digit by the margin.
inline constexpr float kMinScore = 0.92f;
inline constexpr float kMinLead = 0.015f;
// A digit's samples must carry at least this energy (16 per sample).
inline constexpr float kMinEnergy = 672.0f;

struct Result {
  std::string text;  // eight ASCII digits
  float error = 0.0f;  // worst digit's 1 − score
};

// Reads the EAN-8 whose start guard begins at run `first_run`. `widths` are the line's
// run widths from its first sample (from its last with `reversed`, which also reads the
// row backwards).
std::optional<Result> decode(std::span<const uint8_t> row, std::span<const float> widths, size_t first_run,
                             bool reversed);

}  // namespace barcode_multiformat::retail_gray
