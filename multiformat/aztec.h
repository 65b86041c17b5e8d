// Aztec Code decoding from a sampled module grid: orientation marks, the mode message
// on the ring around the bullseye, the layered data spiral with its Reed–Solomon block
// over GF(2^m), bit unstuffing and the five character modes with byte runs, FNC1, ECI
// and the structured-append header. Runes (11 × 11), compact (1–4 layers) and
// full-range (1–32 layers) symbols are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr.h"

namespace barcode_multiformat::aztec {

// What the mode message says about the symbol.
struct ModeMessage {
  uint64_t layers = 0;          // 1–4 compact, 1–32 full-range
  uint64_t data_codewords = 0;  // codewords that carry data (the rest are check words)
  bool reader_initialization = false;
};

// Bytes of the Mixed-mode codes 1 … 27 and of the Punctuation-mode codes 6 … 30.
extern const std::array<uint8_t, 27> AZTEC_MIXED_TABLE;
extern const std::array<uint8_t, 25> AZTEC_PUNCT_TABLE;

// Sizes of the symbol family.
inline constexpr size_t kRuneSize = 11;
inline constexpr size_t kMinSymbolSize = 15;
inline constexpr size_t kMaxSymbolSize = 151;

// Whether the twelve orientation modules around the mode-message ring of `grid`
// (size × size, row-major, 1 dark) match the canonical pattern after `mirror`
// (transpose) and `rotation` clockwise quarter turns, with at most 2 mismatches.
bool orientation_valid(std::span<const uint8_t> grid, size_t size, bool compact, unsigned rotation, bool mirror);

// The 4-bit mode words (7 compact, 10 full-range) read clockwise from the ring of a
// grid in canonical orientation; nothing when the orientation marks or the bullseye
// do not match.
std::optional<std::vector<uint16_t>> mode_words(std::span<const uint8_t> grid, size_t size, bool compact);

// The corrected mode message of a grid in canonical orientation.
std::optional<ModeMessage> read_mode(std::span<const uint8_t> grid, size_t size, bool compact);

// The value of an 11 × 11 rune as three decimal digits.
std::optional<qr::Payload> decode_rune(std::span<const uint8_t> grid, size_t size);

// Whether a data block of n codewords of w bits, e of them check words, corrected in t
// codewords, is trusted. A random word lies within t codewords of some codeword with a
// chance of about V(n, t) / 2^(w e), V the words within t codewords of one; above one in
// a thousand (a short block corrected to its capacity, as a misread grid can be) the
// correction is as likely a misread as a read, and a wrong text is worse than none.
bool trusted_correction(size_t n, size_t e, size_t t, unsigned w);

// The payload of a grid in canonical orientation: a rune for size 11, otherwise a
// compact reading tried before a full-range one.
std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid, size_t size);

// The bits of the data codewords (w bits each) after unstuffing: 1 and 2^w − 2 stand
// for w − 1 zeros and ones; 0 and 2^w − 1 make the stream invalid.
std::optional<std::vector<uint8_t>> unstuff(std::span<const uint16_t> data_codewords, unsigned w);

// The character decoding of an unstuffed bit stream (one byte per bit) into bytes,
// text, GS1 flag and structured-append record; `corrected` and the reader
// initialisation flag are left to the caller.
std::optional<qr::Payload> decode_bits(std::span<const uint8_t> bits);

}  // namespace barcode_multiformat::aztec
