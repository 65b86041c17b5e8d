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
// The same in the walk's attempt form.
Outcome attempt_itf(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
