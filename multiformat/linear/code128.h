// Code 128: the character matcher, the text of a symbol's values under code sets A, B and
// C with SHIFT, FNC4 extended characters and FNC1, and the reader of one symbol.
#pragma once

#include <array>
#include <cmath>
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
// Modules of the six start elements, the light run before them a symbol needs in modules,
// the fewest characters a symbol holds (start, data, check) and the stop's runs.
inline constexpr float kC128Modules = 11.0f;
inline constexpr float kC128QuietFactor = 2.5f;
inline constexpr size_t kC128MinCharacters = 3;
inline constexpr size_t kC128StopRuns = 7;

// attempt_code128's first test at start run `s`: false where the attempt finds nothing
// (too near the line's end for a whole symbol, no quiet zone before the start character
// for its module `m`, or an element off by more than a module from each of its counts in
// all three start characters 211412, 211214 and 211232). Inline, so that the walk tests
// it before it calls the attempt.
inline bool code128_may_start(std::span<const float> runs, size_t s, float& m) {
  const size_t n = runs.size();
  if (s >= n || n - s < kC128MinCharacters * kC128Elements + kC128StopRuns) return false;
  float start_total = 0.0f;
  for (size_t i = 0; i < kC128Elements; ++i) start_total += runs[s + i];
  m = start_total / kC128Modules;
  if (s >= 2 && !(runs[s - 1] >= kC128QuietFactor * m)) return false;
  const float module = m;
  const auto off = [&](size_t i, float modules) { return std::fabs(runs[s + i] - modules * module) > module; };
  return !(!(m >= kMinModule) || off(0, 2.0f) || off(1, 1.0f) || off(2, 1.0f) || (off(3, 4.0f) && off(3, 2.0f)) ||
           (off(4, 1.0f) && off(4, 3.0f)) || (off(5, 2.0f) && off(5, 4.0f)));
}

// The same in the walk's attempt form.
Outcome attempt_code128(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
