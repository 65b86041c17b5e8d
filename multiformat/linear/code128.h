// Code 128: the character matcher, the text of a symbol's values under code sets A, B and
// C with SHIFT, FNC4 extended characters and FNC1, and the reader of one symbol.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

// A matched character: its value and its fit.
struct C128Match {
  uint64_t value = 0;
  float error = 0.0f;
};

// The text of a symbol's values and whether FNC1 in first position marks GS1 data.
struct C128Text {
  std::string text;
  bool gs1 = false;
};

inline constexpr size_t kC128Elements = 6;
inline constexpr uint64_t kC128StartA = 103;
inline constexpr uint64_t kC128StartB = 104;
inline constexpr uint64_t kC128StartC = 105;
inline constexpr uint64_t kC128Stop = 106;
inline constexpr size_t kC128Patterns = 107;
// Values held before another character is read, start value included.
inline constexpr size_t kC128MaxValues = 255;

// The patterns in value order, six module counts each (bar first); 103-105 are the start
// characters and 106 the stop pattern without its final two-module bar.
extern const std::array<std::array<uint8_t, kC128Elements>, kC128Patterns> C128_PATTERNS;

// The best of the patterns first .. first + count − 1 for six widths, by the best-match rule.
std::optional<C128Match> c128_match(std::span<const float> widths, uint64_t first, uint64_t count);

// The text of values from the start value up to, not including, the check character.
std::optional<C128Text> c128_text(std::span<const uint64_t> values);

// A Code 128 symbol whose start character begins at runs[start]: a decoded read, a
// located-only read for a check mismatch when keep_located, or nothing; `truncated` is set
// when the symbol passes 255 values.
std::optional<Read> read_code128(std::span<const float> runs, size_t start, bool keep_located, bool& truncated);
// The same in the walk's attempt form.
Outcome attempt_code128(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
