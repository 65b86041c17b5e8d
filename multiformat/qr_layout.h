// The fixed geometry of QR Code model 2 symbols, versions 1 to 40: format and version
// information words, the format decision, alignment pattern centres, and the data
// layouts (which modules carry data, in reading order, and which masks invert them).
//
// Module matrices are row-major lists of n × n bytes (n = 4 × version + 17), index
// row × n + column, 1 dark, with the top-left finder at row 0, column 0. A module whose
// sample point has no pixel in the image may be given as kOutsideModule: unknown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace barcode_multiformat::qr {

inline constexpr unsigned kMinVersion = 1;
inline constexpr unsigned kMaxVersion = 40;
inline constexpr size_t kMinSize = 21;
inline constexpr size_t kMaxSize = 177;
inline constexpr unsigned kMaskCount = 8;
inline constexpr unsigned kFirstVersionWithVersionInfo = 7;

// A module whose sample point has no pixel in the image: in a module matrix, and as a
// module reader's answer.
inline constexpr uint8_t kOutsideModule = 0xFF;

// Error-correction levels by index.
enum Level : unsigned { kLevelL = 0, kLevelM = 1, kLevelQ = 2, kLevelH = 3 };
inline constexpr unsigned kLevelCount = 4;

// The 15-bit masked format information words (BCH(15,5), generator 0x537, XOR 0x5412)
// at index (level bits × 8) + mask; level bits 00 M, 01 L, 10 H, 11 Q.
inline constexpr std::array<uint16_t, 32> QR_FORMAT_WORDS = {
    0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0,  // M
    0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976,  // L
    0x1689, 0x13BE, 0x1CE7, 0x19D0, 0x0762, 0x0255, 0x0D0C, 0x083B,  // H
    0x355F, 0x3068, 0x3F31, 0x3A06, 0x24B4, 0x2183, 0x2EDA, 0x2BED,  // Q
};

// The 18-bit version information words (BCH(18,6), generator 0x1F25) of versions
// 7 to 40, at index version − 7; bit 0 the least significant.
inline constexpr std::array<uint32_t, 34> VERSION_WORDS = {
    0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6, 0x0C762, 0x0D847, 0x0E60D, 0x0F928,
    0x10B78, 0x1145D, 0x12A17, 0x13532, 0x149A6, 0x15683, 0x168C9, 0x177EC, 0x18EC4,
    0x191E1, 0x1AFAB, 0x1B08E, 0x1CC1A, 0x1D33F, 0x1ED75, 0x1F250, 0x209D5, 0x216F0,
    0x228BA, 0x2379F, 0x24B0B, 0x2542E, 0x26A64, 0x27541, 0x28C69,
};

// One data module: its position (row × n + column) and the masks that invert it
// (bit k set when mask pattern k inverts this module).
struct LayoutCell {
  uint16_t position = 0;
  uint8_t mask_bits = 0;
};

// Level and mask chosen from the format information.
struct Format {
  unsigned level = 0;
  unsigned mask = 0;
};

// The version of a symbol n modules a side, or nothing unless 21 ≤ n ≤ 177 and
// n ≡ 1 (mod 4). Every routine that derives positions from n checks it first.
std::optional<unsigned> version_of_size(size_t n);

// Side in modules of a version (1 … 40).
constexpr size_t size_of_version(unsigned version) { return 4 * size_t{version} + 17; }

// Whether mask pattern `mask` inverts the module at row i, column j.
bool mask_inverts(unsigned mask, size_t i, size_t j);

// Alignment pattern centres of a version (each used as row and as column); empty for
// version 1.
std::vector<unsigned> alignment_positions(unsigned version);

// The data layout of a version (1 … 40) in reading order, freshly built; includes the
// remainder bits.
std::vector<LayoutCell> layout(unsigned version);

// The layout of a version, built once per process on first use and shared read-only
// afterwards (safe to call from any thread).
const std::vector<LayoutCell>& cached_layout(unsigned version);

// Reads both format information copies of an n × n matrix and picks the nearest
// format word: nothing when none lies within 3 bits of either copy, when two words
// are equally near, or when n is not a QR size or the matrix is not n × n. A copy with
// an unknown module takes no part; with no whole copy there is no decision.
std::optional<Format> decide_format(std::span<const uint8_t> modules, size_t n);

}  // namespace barcode_multiformat::qr
