// EAN-13, UPC-A, EAN-8 and UPC-E from the run widths of one line, with the two- and
// five-digit add-ons. A bar-width gain estimated from the start guard compensates ink
// spread; a symbol whose bars were all read but whose check failed becomes a
// located-only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/linear/framework.h"

namespace barcode_multiformat::linear {

// Module widths of the digits of number set A (space, bar, space, bar); a right-hand
// digit reads the same four numbers as bar, space, bar, space, and number set B is
// the same four numbers in reverse order.
inline constexpr std::array<std::array<uint8_t, 4>, 10> kEanDigitWidths = {{
    {3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
    {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2},
}};

struct Digit {
  uint8_t value = 0;
  float error = 0.0f;
};

// One digit from four widths after a signed bar gain (bars narrower and spaces wider by
// gain × module for a positive gain), matched in normal or reversed element order.
std::optional<Digit> digit(std::span<const float> widths, float signed_gain, bool reversed);

// The twelve UPC-A digits of a UPC-E number (number system, six digits, check digit);
// empty unless exactly eight digits are given.
std::vector<uint8_t> expand_upce(std::span<const uint8_t> digits);

// The eight digits of a UPC-E (number system, the six data digits, check digit) whose data
// digits were read from the number sets `parity` names (1 = number set B, first digit
// most significant), when the parity gives a number system and a check digit that the
// expanded twelve digits' checksum holds; else none.
std::optional<std::array<uint8_t, 8>> upce_with_parity(std::span<const uint8_t, 6> data, unsigned parity);

// The number sets of a UPC-E's six data digits (1 = number set B, first digit most
// significant) for its number system (0 or 1) and check digit.
unsigned upce_parity(uint8_t number_system, uint8_t check);

// Whether the runs from runs[s] hold a UPC-E of these six data digits (its guards, as
// wide as its digits' module says, and six digits of seven modules each, at the gains
// the line reader tries) whose bars go on after the light that follows its end guard as
// the right half of an EAN-13 or UPC-A: the left half and centre guard of a longer
// symbol. No light is asked for after the end guard: a line across the bars of such a
// piece meets the right half's first digit there, which lines that leave the bars right
// after the centre guard (through their ends or the frame's edge) read as light.
bool upce_piece_at(std::span<const float> runs, size_t s, std::span<const uint8_t, 6> data);

// The EAN/UPC attempt at start run `start`, for the formats of line.formats.
Outcome attempt_ean_upc(const AttemptLine& line, size_t start);

}  // namespace barcode_multiformat::linear
