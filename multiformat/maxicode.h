// MaxiCode symbol decoding: the 33 × 30 module grid that the detector samples becomes
// 144 six-bit codewords, the primary message and the two interleaved secondary halves
// are corrected over GF(64), and the message is read through code sets A to E with
// their shifts, latches, numeric shift, ECI and padding. Modes 2 and 3 carry a
// structured carrier message (postal code, country, service class) that is rebuilt and
// put into the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/qr.h"

namespace barcode_multiformat::maxicode {

inline constexpr size_t kRows = 33;
inline constexpr size_t kColumns = 30;
inline constexpr size_t kModules = kRows * kColumns;  // 990
inline constexpr size_t kCodewords = 144;
inline constexpr size_t kBits = kCodewords * 6;  // 864

// Per module (row-major, 30 a row): 0 for a module without a codeword bit, else v in
// 1 … 864 for bit v − 1, which is bit 5 − ((v − 1) mod 6) of codeword ⌊(v − 1) / 6⌋.
using BitMap = std::array<uint16_t, kModules>;
// The map, built from the band rules on first use and read without locking afterwards.
const BitMap& MAXICODE_BIT_MAP();

// The code sets A … E: per codeword a byte value (0 … 255) or −1 for a function (or a
// rejected codeword), which the decoder handles by the codeword's number.
using CodeSets = std::array<std::array<int16_t, 64>, 5>;
extern const CodeSets MAXICODE_CODE_SETS;

// A sampled module whose centre lies outside the image: nothing is known of it.
inline constexpr uint8_t kUnknownModule = 0xFF;

// Decodes the 990 sampled modules (1 dark, 0 light, kUnknownModule unknown). Nothing for
// another length, an uncorrectable primary block or secondary half, one whose codewords
// holding an unknown module (read light) are more than half its check words, a mode
// other than 2 … 6, or a message, ECI, numeric shift, structured-append codeword or
// carrier field that does not read.
std::optional<qr::Payload> decode_matrix(std::span<const uint8_t> grid);

}  // namespace barcode_multiformat::maxicode
