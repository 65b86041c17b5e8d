// Reed–Solomon correction of 8-bit codeword blocks over GF(256), used by the QR Code
// (polynomial 0x11D, first root 0) and Data Matrix (0x12D, first root 1) decoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace barcode_multiformat::reed_solomon {

inline constexpr uint16_t kQrPolynomial = 0x11D;
inline constexpr uint16_t kDataMatrixPolynomial = 0x12D;
inline constexpr size_t kFieldOrder = 255;

// GF(256) log and antilog tables for one reduction polynomial. exp holds α^0 … α^254
// twice over (plus two more entries) so that a sum of two logarithms, or a difference
// plus 255, indexes it without reduction. log[0] is never used as a logarithm.
struct Field {
  std::array<size_t, 256> log{};
  std::array<uint8_t, 512> exp{};

  // Builds the tables for the 9-bit reduction polynomial P (bit 8 set).
  explicit constexpr Field(uint16_t polynomial) {
    unsigned g = 1;
    for (size_t i = 0; i < kFieldOrder; ++i) {
      log[g] = i;
      exp[i] = static_cast<uint8_t>(g);
      const bool carry = g >= 128;
      g <<= 1;
      if (carry) g ^= polynomial;
      g &= 0xFF;
    }
    for (size_t k = 0; k <= 256; ++k) exp[kFieldOrder + k] = exp[k];
  }

  constexpr uint8_t mul(uint8_t a, uint8_t b) const {
    return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
  }
  // a / b for b ≠ 0.
  constexpr uint8_t div(uint8_t a, uint8_t b) const {
    return a == 0 ? 0 : exp[log[a] + kFieldOrder - log[b]];
  }
  // α^k for any non-negative k.
  constexpr uint8_t pow(size_t k) const { return exp[k % kFieldOrder]; }

  // Corrects `block` (check symbols at its end) in place for the code whose generator
  // has the `check_count` consecutive roots α^first_root …: the number of corrected
  // symbols, or nothing. A block rejected by the final syndrome check keeps the
  // attempted corrections; every other rejection leaves it unchanged.
  std::optional<size_t> correct(std::span<uint8_t> block, size_t check_count, unsigned first_root) const;

  // Corrects `block` as `correct` does when the symbols at `erasures` (ascending block
  // indices) are known to be unreadable: with f erasures, t errors elsewhere are
  // corrected when f + 2t + spare ≤ check_count, so that `spare` check symbols are left
  // to confirm the result beyond what the correction used. The number of symbols
  // changed, or nothing (also for a block longer than 255 or with more than 127 check
  // symbols). The block is changed only by a correction that the final syndrome check
  // rejects, or by one that succeeds.
  std::optional<size_t> correct_with_erasures(std::span<uint8_t> block, size_t check_count, unsigned first_root,
                                              std::span<const size_t> erasures, size_t spare) const;
};

}  // namespace barcode_multiformat::reed_solomon
