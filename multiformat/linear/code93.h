// Code 93: the 48 character patterns, the two modulo-47 check characters, the full-ASCII
// shift pairs and the reader of one symbol.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

inline constexpr size_t kCode93Elements = 6;
inline constexpr size_t kCode93Patterns = 48;
inline constexpr size_t kCode93Modules = 9;
// Values 0-42 are the characters of this string; 43-46 the shifts ($), (%), (/), (+); 47
// the start and stop character.
inline constexpr std::string_view CODE93_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
inline constexpr uint64_t kCode93FirstShift = 43;
inline constexpr uint64_t kCode93StartStop = 47;
// Values held before another character is read.
inline constexpr size_t kCode93MaxValues = 255;

// The patterns in value order as nine-module strings, first module most significant
// (1 = dark); each begins with a bar and ends with a space.
inline constexpr std::array<uint16_t, kCode93Patterns> CODE93_PATTERNS = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A,  // 0-9
    0x1A8, 0x1A4, 0x1A2, 0x194, 0x192, 0x18A, 0x168, 0x164, 0x162, 0x134,  // A-J
    0x11A, 0x158, 0x14C, 0x146, 0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6,  // K-T
    0x196, 0x19A, 0x16C, 0x166, 0x136, 0x13A,                              // U-Z
    0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE,                       // - . space $ / + %
    0x126, 0x1DA, 0x1D6, 0x132,                                            // ($) (%) (/) (+)
    0x15E,                                                                 // start/stop
};

// The six element widths in modules of a nine-module pattern.
constexpr std::array<uint8_t, kCode93Elements> code93_widths(uint16_t pattern) {
  std::array<uint8_t, kCode93Elements> w{};
  size_t e = 0;
  for (size_t m = 0; m < kCode93Modules; ++m) {
    const bool dark = (pattern >> (kCode93Modules - 1 - m)) & 1;
    const bool before = m > 0 && ((pattern >> (kCode93Modules - m)) & 1);
    if (m > 0 && dark != before) ++e;
    if (e < kCode93Elements) ++w[e];
  }
  return w;
}

// The check characters C and K of the data values.
std::pair<uint64_t, uint64_t> code93_checks(std::span<const uint64_t> data);

// The text of the data values with the full-ASCII pairs applied; nothing for a shift at
// the end, before a non-letter, or a pair the table leaves undefined.
std::optional<std::string> code93_text(std::span<const uint64_t> data);

// A Code 93 symbol whose start character begins at runs[start]: a decoded read, a
// located-only read for a check mismatch when keep_located, or nothing; `truncated` is set
// when the symbol passes 255 values.
std::optional<Read> read_code93(std::span<const float> runs, size_t start, bool keep_located, bool& truncated);
// The same in the walk's attempt form.
Outcome attempt_code93(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
