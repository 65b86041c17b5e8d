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

// Whether the light run runs[gap] is a gap inside one ITF symbol of module u rather than
// the quiet zone after a stop pattern: at most 40 modules wide, and the bars beyond it the
// rest of a symbol whose narrow bars and spaces were `bars` and `spaces` wide, that is,
// from a bar within a digit pair's length past the gap (a band's edge cuts the symbol
// anywhere and may leave specks), at least three digit pairs, each keeping the narrow
// widths of the one before, up to a stop pattern and its quiet zone; or two such pairs of
// one length, at least that of a pair of the symbol's own module, whose first lies a whole
// number of pair lengths after the pair that the read's stop pattern would begin. Where a
// symbol of its own may begin in that stretch (a light run wider than any space, 5
// modules, and four runs narrower than 1.75 modules after it, like a start pattern), pairs
// that begin a whole number of pairs (ten runs) after those four are that symbol's, and
// the answer is false; the end of the pair a band cut may look like a start pattern, with
// the symbol's own pairs beyond it off that grid. The stop pattern is fitted with every
// edge moved by half the difference of the last pair's narrow bar and narrow space widths
// (ink spread, or edges cut off the middle grey of a blurred profile). A
// band or glare across a symbol reads as such a light run, and the digits before it, whose
// last pair begins like a stop pattern, as a whole symbol.
// When the frame edge ends the runs (`cut`), pairs that reach it after at least three stand
// for the rest of a symbol that the frame cuts.
bool itf_gap_in_symbol(std::span<const float> runs, size_t gap, float u, float bars, float spaces, bool cut);

// The same for the light run before a read's start, the runs given outward from the read,
// so in reverse order: the bars beyond the gap, read backwards from a light run within a
// digit pair's length past it, are at least one digit pair (each keeping the narrow widths
// and the length of the one before, at least that of a pair of the symbol's own module)
// back to a start pattern and its quiet zone, the pair nearest the gap a whole number of
// pair lengths from the read's first pair. The start pattern counts four runs of the
// symbol's module, one more than a stop pattern, so one pair on the grid is as telling as
// two beyond an end; it is fitted with the edges moved as for the stop pattern above. So
// are fewer runs than a pair (a band over the middle of the first pair, whose last four
// runs, all narrow, read as the start pattern) back to a start pattern and its quiet zone
// a whole number of pair lengths, 18u, from the read's first pair; u is then the read's
// length over the modules of its text at a ratio of 3, which gives its pair length within
// 3% at any ratio from 2 to 3.
// Where a symbol of its own may end in that stretch (a light run of at least 5 modules,
// then a narrow bar, a narrow space and a wide bar, its stop pattern read backwards), pairs
// on its ten-run grid are that symbol's and the answer is false. A band across a symbol
// leaves the piece after it with a start-like end of the pair before and a quiet zone.
bool itf_gap_in_symbol_reversed(std::span<const float> runs, size_t gap, float u, float bars, float spaces);

// Whether the runs of one ITF read, from its start pattern's first bar to its stop
// pattern's last bar, end in a stop pattern whose wide bar is no wide bar of the read: its
// first bar nearer the mean width of the narrow bars of the read's bar digits than that of
// their wide bars. A light band that takes the wide bar of a digit pair that begins with a
// narrow bar and a narrow space leaves a sliver of it, and those three fit a stop pattern
// of ratio 2 by their own widths: the digits before the band read as a whole symbol.
// False where the runs are not a start pattern, whole digit pairs and a stop pattern.
bool itf_stop_begins_pair(std::span<const float> runs);

// An ITF symbol whose start pattern begins at runs[start]; `truncated` is set when the
// symbol passes 79 digits.
std::optional<Read> read_itf(std::span<const float> runs, size_t start, bool& truncated);
// The same in the walk's attempt form.
Outcome attempt_itf(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
