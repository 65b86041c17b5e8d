// Codabar: the alphabet with its wide/narrow patterns, the one-character classifier and the
// reader of one symbol between start and stop characters A-D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

inline constexpr size_t kCodabarElements = 7;
// The characters in index order; 16-19 (A-D) start and stop a symbol.
inline constexpr std::string_view CODABAR_ALPHABET = "0123456789-$:/.+ABCD";
inline constexpr size_t kCodabarFirstGuard = 16;
// Seven-bit wide/narrow patterns in index order, first element most significant: two wide
// elements for indices 0-11, three for 12-19.
inline constexpr std::array<uint8_t, 20> CODABAR_PATTERNS = {
    0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,  // 0-9
    0x0C, 0x18, 0x45, 0x51, 0x54, 0x15,                          // - $ : / . +
    0x1A, 0x29, 0x0B, 0x0E,                                      // A B C D
};
// Data characters a symbol may hold.
inline constexpr size_t kCodabarMaxData = 127;

// A classified character: its index and its fit.
struct CodabarCharacter {
  size_t index = 0;
  float error = 0.0f;
};

// One character from its seven element widths, as two- or three-wide pattern.
std::optional<CodabarCharacter> codabar_one(std::span<const float> widths);

// A Codabar symbol whose start character begins at runs[start]; `truncated` is set when
// the symbol passes 127 data characters.
std::optional<Read> read_codabar(std::span<const float> runs, size_t start, bool& truncated);
// The same in the walk's attempt form.
Outcome attempt_codabar(const AttemptLine& line, size_t start);

// decode_impl_into with the format mask of Codabar alone.
void decode_codabar_into(std::span<const float> runs, bool dark_first, bool keep_located, bool& truncated,
                         std::vector<Read>& out);

}  // namespace barcode_multiformat::linear
