// Reed–Solomon correction of m-bit codeword blocks over GF(2^m), used by the Aztec
// (m = 4, 6, 8, 10, 12) and MaxiCode (m = 6) decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace barcode_multiformat::reed_binary {

inline constexpr unsigned kMaxSymbolBits = 16;

// GF(2^m) tables for one primitive polynomial P (bit m set). exp repeats its first
// 2^m − 1 entries so that a sum of two logarithms indexes it without reduction;
// log[0] is never used as a logarithm.
struct Field {
  std::vector<uint16_t> exp;
  std::vector<size_t> log;
  size_t order = 0;  // 2^m − 1: the multiplicative group's order and the largest symbol

  // Builds the tables; m must lie in 1 … 16.
  Field(unsigned m, uint32_t polynomial);

  uint16_t mul(uint16_t a, uint16_t b) const { return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]]; }
  // a / b for b ≠ 0.
  uint16_t div(uint16_t a, uint16_t b) const { return a == 0 ? 0 : exp[log[a] + order - log[b]]; }
  // α^k for any non-negative k.
  uint16_t pow(size_t k) const { return exp[k % order]; }

  // The polynomial (highest degree first) at x, by Horner's rule; 0 for no coefficients.
  uint16_t eval(std::span<const uint16_t> coefficients, uint16_t x) const;

  // Corrects `block` (check symbols at its end) in place for the code whose generator
  // has the `check_count` consecutive roots α^first_root …: the number of corrected
  // symbols, or nothing. Error values come from Forney's formula. A block rejected by
  // the final syndrome check keeps the attempted corrections; every other rejection
  // leaves it unchanged.
  std::optional<size_t> correct(std::span<uint16_t> block, size_t check_count, unsigned first_root) const;
};

}  // namespace barcode_multiformat::reed_binary
