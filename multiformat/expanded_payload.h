// The DataBar Expanded payload: turns the data character values of a symbol into its GS1
// element string (identifiers as plain digits, FNC1 as 0x1D), through the encodation
// methods and the general-purpose compaction; an FNC1 in the alphanumeric modes returns to
// numeric mode, and the reading that stays is taken only where it alone passes a check of
// the element string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace barcode_multiformat::expanded {

// The payload bits, one byte 0 or 1 per bit, 12 per data character, most significant first.
struct Bits {
  std::vector<uint8_t> bits;
  size_t length = 0;
  size_t position = 0;

  static Bits from_characters(std::span<const uint64_t> characters);
  size_t remaining() const { return length - position; }
  // The next k bits as a value, most significant first; nothing (position unchanged) when
  // fewer than k remain.
  std::optional<uint32_t> take(size_t k);
  // As take, without moving.
  std::optional<uint32_t> peek(size_t k) const;
};

// The group separator that stands for FNC1 in element strings.
inline constexpr char kFnc1 = '\x1d';

// The text of a symbol's data characters: the reading in which an FNC1 in the alphanumeric
// modes returns to numeric mode, unless only the other reading is a known element string.
std::optional<std::string> payload(std::span<const uint64_t> characters);

// One complete decoding; with fnc1_numeric an FNC1 in the alphanumeric modes returns to
// numeric mode.
std::optional<std::string> payload_mode(std::span<const uint64_t> characters, bool fnc1_numeric);

// "01" + a GTIN-14 from the first digit and four 10-bit groups of three digits.
std::optional<std::string> gtin(Bits& bits, uint32_t first_digit);

// The general-purpose field: the rest of the bits, from numeric mode.
std::optional<std::string> general(Bits& bits, bool fnc1_numeric);

// Whether the text splits wholly into element strings of the identifiers the payload can
// carry, with any number of separators between them.
bool known_gs1(std::string_view text);

}  // namespace barcode_multiformat::expanded
