// QR Code segment parsing: the corrected data codewords of a symbol read as a sequence
// of mode-tagged segments (numeric, alphanumeric, byte, Kanji, Hanzi, ECI, FNC1,
// structured append) into the payload's bytes and text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::qr {

// What the segments of one symbol yield.
struct ParseResult {
  std::vector<uint8_t> bytes;  // every segment's bytes in symbol order
  std::string text;            // every segment's bytes decoded to UTF-8
  bool fnc1 = false;           // FNC1 in first or second position was seen
  std::optional<StructuredAppend> structured_append;
};

// Parses the data codewords of a symbol of the given version (1 … 40). Strict: any
// malformed or unsupported element, a segment the text decoding refuses, or a stream
// that yields no byte at all gives nothing.
std::optional<ParseResult> parse(std::span<const uint8_t> codewords, unsigned version);

}  // namespace barcode_multiformat::qr
