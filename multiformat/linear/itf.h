// ITF (Interleaved 2 of 5): the digit patterns and the reader of one symbol, digit pairs
// interleaved in the bars and spaces of ten-element groups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

// Five-bit wide/narrow patterns of the digits 0-9, first element most significant.
inline constexpr std::array<uint8_t, 10> ITF_PATTERNS = {0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};
// Digits a symbol may hold.
inline constexpr size_t kItfMaxDigits = 79;

// The digit of a five-bit pattern, or nothing.
std::optional<uint8_t> itf_digit(uint16_t pattern);

// An ITF symbol whose start pattern begins at runs[start]; `truncated` is set when the
// symbol passes 79 digits.
std::optional<Read> read_itf(std::span<const float> runs, size_t start, bool& truncated);
// The light run before a symbol in modules, and the runs of the start pattern.
inline constexpr float kItfQuietFactor = 7.0f;
inline constexpr size_t kItfStartRuns = 4;

// attempt_itf's first test at start run `s`: false where the attempt finds nothing (the
// line's first run, too near the line's end for the start pattern, or no quiet zone
// before it for its module, which goes to `u`). Inline, so that the walk tests it before
// it calls the attempt.
inline bool itf_may_start(std::span<const float> runs, size_t s, float& u) {
  const size_t n = runs.size();
  if (s == 0 || s >= n || n - s < kItfStartRuns) return false;
  float start_total = 0.0f;
  for (size_t i = 0; i < kItfStartRuns; ++i) start_total += runs[s + i];
  u = start_total / float(kItfStartRuns);
  return !(s >= 2 && !(runs[s - 1] >= kItfQuietFactor * u));
}

// The same in the walk's attempt form.
Outcome attempt_itf(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
