// The payload of a corrected PDF417 symbol: text, byte and numeric compaction, the byte
// shift, reader initialisation and single-codeword ECIs. Every other function codeword,
// Macro PDF417 included, makes the symbol unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace barcode_multiformat::pdf417 {

struct Payload {
  std::vector<uint8_t> bytes;  // every decoded byte, text characters included
  std::string text;            // UTF-8
  bool reader_initialization = false;
};

// Text compaction sub-modes.
enum TextMode : unsigned { kAlpha = 0, kLower = 1, kMixed = 2, kPunctuation = 3 };

// The 25 mixed and 29 punctuation characters of text compaction, by value.
extern const char MIXED_CHARACTERS[25];
extern const char PUNCTUATION_CHARACTERS[29];

// Decodes one text-compaction value 0 … 29 under `mode` (or under the pending shift,
// which it clears), appending at most one character to `bytes`; latches change `mode`,
// shifts set `shift`. False only for a sub-mode outside 0 … 3.
bool text_value(unsigned value, unsigned& mode, std::optional<unsigned>& shift, std::vector<uint8_t>& bytes);

// The payload of a symbol's corrected codewords (data first; codeword 0 is the length
// descriptor). Nothing when any element is malformed or nothing was decoded.
std::optional<Payload> parse_payload(std::span<const uint64_t> codewords);

}  // namespace barcode_multiformat::pdf417
