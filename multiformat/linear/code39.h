// Code 39: the alphabet with its wide/narrow patterns, the full-ASCII pair table (read by
// Code 93) and the reader of one symbol, with a bar-width gain correction for ink spread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

inline constexpr size_t kCode39Elements = 9;
inline constexpr size_t kCode39Wide = 3;
// The characters in alphabet order; "*" (index 43) starts and stops a symbol.
inline constexpr std::string_view CODE39_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Nine-bit wide/narrow patterns in alphabet order, first element most significant.
inline constexpr std::array<uint16_t, 44> CODE39_PATTERNS = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0,                              // U-Z
    0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094,                // - . space $ / + % *
};
inline constexpr uint16_t kCode39Star = 0x094;
// Data characters a symbol may hold.
inline constexpr size_t kCode39MaxData = 127;

// The alphabet index of a nine-bit pattern, or nothing.
std::optional<size_t> code39_character(uint16_t pattern);

// The ASCII character of a full-ASCII pair: a shift character "$", "%", "/" or "+" and the
// letter that follows it; nothing for pairs the table leaves undefined.
std::optional<char> full_ascii(char shift, char letter);

// One Code 39 symbol whose start character begins at runs[start], with bars narrowed and
// spaces widened by `gain` pixels before classification.
std::optional<Read> code39_with_gain(std::span<const float> runs, size_t start, bool& truncated, float gain);

// The Code 39 attempt at `start`: gain 0 when the start character's widths separate
// cleanly, else (or when that fails) the gain estimated from the start character.
std::optional<Read> read_code39(std::span<const float> runs, size_t start, bool& truncated);
// The same in the walk's attempt form.
Outcome attempt_code39(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
