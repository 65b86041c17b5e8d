// QR Code model 2 decoding from a sampled module matrix: format information, data
// layout, de-interleaving, Reed–Solomon correction per block and segment parsing.
// `Payload` is also the result of the Data Matrix, Aztec and MaxiCode decoders.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/detection.h"
#include "multiformat/qr_layout.h"
#include "multiformat/qr_segments.h"

namespace barcode_multiformat::qr {

// A decoded matrix-symbol payload.
struct Payload {
  std::vector<uint8_t> bytes;  // raw bytes of all data segments, before text decoding
  std::string text;            // UTF-8
  std::optional<StructuredAppend> structured_append;
  size_t corrected = 0;        // codewords changed by error correction, over all blocks
  bool reader_initialization = false;
  bool gs1 = false;            // FNC1 mode indicator seen
};

// Error-correction block structure (ISO/IEC 18004 Table 9), indexed [level][version]
// with version v at index v (index 0 unused): check codewords per block, and blocks.
struct EcBlocks {
  std::array<std::array<size_t, kMaxVersion + 1>, kLevelCount> check_codewords;
  std::array<std::array<size_t, kMaxVersion + 1>, kLevelCount> blocks;
};
extern const EcBlocks QR_EC_BLOCKS;

// Decodes a row-major n × n matrix (1 dark) read in the orientation given, top-left
// finder at row 0, column 0; a mirrored symbol decodes from its transpose. Nothing
// when n is not a QR size, the matrix is not n × n, the format information is
// unreadable, a block is uncorrectable or the segments do not parse. Modules given as
// kOutsideModule are unknown: a format copy holding one is not read, and a codeword
// holding one is an erasure, filled in only when two more check codewords of its block
// than the correction takes confirm it.
std::optional<Payload> decode_matrix(std::span<const uint8_t> modules, size_t n);

// A module position as (x = column, y = row).
struct ModulePosition {
  uint8_t x = 0;
  uint8_t y = 0;
};

// Format readings within this many bits of a format word pass the header gate.
inline constexpr unsigned kHeaderFormatDistance = 3;
// Localization scores accept both format copies within this many bits of one word, and
// timing agreement of at least kMinLocalizationScore.
inline constexpr unsigned kScoreFormatDistance = 2;
inline constexpr float kMinLocalizationScore = 0.8f;

// Positions of format bit k (k = 0 … 14) of copy 1 around the top-left finder.
inline constexpr std::array<ModulePosition, 15> FORMAT_COPY_1 = {{{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5},
                                                                  {8, 7}, {8, 8}, {7, 8}, {5, 8}, {4, 8}, {3, 8},
                                                                  {2, 8}, {1, 8}, {0, 8}}};

// Position of format bit k of copy 2 in an n × n symbol: (n − 1 − k, 8) for k < 8, then
// (8, n − 15 + k).
constexpr ModulePosition format_copy_2(size_t n, size_t k) {
  return k < 8 ? ModulePosition{static_cast<uint8_t>(n - 1 - k), 8} : ModulePosition{8, static_cast<uint8_t>(n - 15 + k)};
}

// Whether some format word lies within kHeaderFormatDistance bits of a 15-bit reading
// (the bits above 15 are ignored): one table lookup.
bool near_format_word(uint16_t reading);

// Whether an n-module QR symbol can plausibly sit under `read` (a function of (column,
// row) giving 1 dark, 0 light or kOutsideModule), from its 30 format modules read
// straight and transposed (a mirror image) and its two timing lines: some format word
// within 3 bits of one of the four readings, and at most 40 % of the timing modules
// wrong. False for a size that is not a QR size, before any module is read.
template <class Reader>
bool plausible_image_header(size_t n, Reader&& read) {
  if (!version_of_size(n)) return false;
  // The answer is a function of the readings alone, so the timing lines, which refuse
  // most images that are no symbol, are read first and given up once too many are wrong.
  const uint64_t allowed = 4 * uint64_t{n} - 64;  // the most 5 × (wrong timing modules) may be
  uint64_t wrong = 0;
  for (size_t l = 8; l + 9 <= n; ++l) {
    const uint8_t expected = l % 2 == 0 ? 1 : 0;
    const uint8_t vertical = read(6u, static_cast<unsigned>(l));
    const uint8_t horizontal = read(static_cast<unsigned>(l), 6u);
    wrong += vertical == kOutsideModule || vertical != expected;
    wrong += horizontal == kOutsideModule || horizontal != expected;
    if (5 * wrong > allowed) return false;
  }

  std::array<uint16_t, 4> readings{};  // copy 1, copy 2, copy 1 transposed, copy 2 transposed
  for (size_t copy = 0; copy < 2; ++copy) {
    for (size_t k = 0; k < 15; ++k) {
      const ModulePosition p = copy == 0 ? FORMAT_COPY_1[k] : format_copy_2(n, k);
      const uint8_t normal = read(unsigned{p.x}, unsigned{p.y});
      const uint8_t transposed = read(unsigned{p.y}, unsigned{p.x});
      if (normal == kOutsideModule || transposed == kOutsideModule) return false;
      readings[copy] = static_cast<uint16_t>(readings[copy] | (normal & 1u) << k);
      readings[copy + 2] = static_cast<uint16_t>(readings[copy + 2] | (transposed & 1u) << k);
    }
  }
  return near_format_word(readings[0]) || near_format_word(readings[1]) || near_format_word(readings[2]) ||
         near_format_word(readings[3]);
}

// The gate of a symbol that may be cut by the frame edge (the two-finder recovery): a
// module `read` answers kOutsideModule for is unknown, neither right nor wrong. Some
// format word lies within 3 bits of one of the four readings whose 15 modules all lie
// inside, and at most 40 % of the timing modules inside are wrong.
template <class Reader>
bool plausible_cut_header(size_t n, Reader&& read) {
  if (!version_of_size(n)) return false;
  const uint64_t timing = 2 * (uint64_t{n} - 16);
  uint64_t wrong = 0, known = 0;
  for (size_t l = 8; l + 9 <= n; ++l) {
    const uint8_t expected = l % 2 == 0 ? 1 : 0;
    for (const uint8_t v : {read(6u, static_cast<unsigned>(l)), read(static_cast<unsigned>(l), 6u)}) {
      if (v == kOutsideModule) continue;
      ++known;
      wrong += v != expected;
    }
    if (5 * wrong > 2 * timing) return false;  // too many whatever the rest reads
  }
  if (5 * wrong > 2 * known) return false;

  for (size_t copy = 0; copy < 2; ++copy) {
    uint16_t normal_bits = 0, transposed_bits = 0;
    bool normal_whole = true, transposed_whole = true;
    for (size_t k = 0; k < 15; ++k) {
      const ModulePosition p = copy == 0 ? FORMAT_COPY_1[k] : format_copy_2(n, k);
      const uint8_t normal = read(unsigned{p.x}, unsigned{p.y});
      const uint8_t transposed = read(unsigned{p.y}, unsigned{p.x});
      normal_whole = normal_whole && normal != kOutsideModule;
      transposed_whole = transposed_whole && transposed != kOutsideModule;
      normal_bits = static_cast<uint16_t>(normal_bits | (normal & 1u) << k);
      transposed_bits = static_cast<uint16_t>(transposed_bits | (transposed & 1u) << k);
    }
    if ((normal_whole && near_format_word(normal_bits)) || (transposed_whole && near_format_word(transposed_bits)))
      return true;
  }
  return false;
}

// How much a sampled n × n matrix that failed to decode still looks like a QR symbol:
// 1 − (timing mismatches) / (timing modules), when both format copies lie within 2 bits
// of one word and the score is at least 0.8; nothing otherwise or for a wrong size.
// Unknown modules (kOutsideModule) are neither right nor wrong: the copies are compared
// on their known bits, of which one copy must have all, and the timing on its known
// modules.
std::optional<float> localization_score(std::span<const uint8_t> modules, size_t count, size_t n);

}  // namespace barcode_multiformat::qr
