#include "multiformat/reed_solomon.h"

#include <algorithm>
#include <utility>

namespace barcode_multiformat::reed_solomon {
namespace {

constexpr size_t kMaxBlock = 255;
constexpr size_t kMaxErrors = kMaxBlock / 2;

// Syndromes S_j = R(α^(j + b)), j = 0 … e − 1, by Horner's rule from c[0]; all e
// evaluations advance together, symbol by symbol, so that their chains overlap. True
// when any is non-zero.
bool syndromes(const Field& f, std::span<const uint8_t> block, size_t e, unsigned b, std::span<uint8_t> out) {
  std::array<size_t, kMaxBlock> root_log{};
  for (size_t j = 0; j < e; ++j) {
    root_log[j] = (j + b) % kFieldOrder;
    out[j] = 0;
  }
  for (uint8_t c : block) {
    for (size_t j = 0; j < e; ++j) {
      const uint8_t acc = out[j];
      out[j] = static_cast<uint8_t>((acc == 0 ? 0 : f.exp[f.log[acc] + root_log[j]]) ^ c);
    }
  }
  bool any = false;
  for (size_t j = 0; j < e; ++j) any = any || out[j] != 0;
  return any;
}

}  // namespace

std::optional<size_t> Field::correct(std::span<uint8_t> block, size_t e, unsigned b) const {
  const size_t n = block.size();
  if (n > kMaxBlock || e < 1 || e >= n) return std::nullopt;

  std::array<uint8_t, kMaxBlock> s{};
  if (!syndromes(*this, block, e, b, s)) return 0;

  // Berlekamp–Massey: connection polynomial C (lowest degree first) of length L.
  std::array<uint8_t, kMaxBlock + 1> c{}, prev{}, saved{};
  c[0] = 1;
  prev[0] = 1;
  size_t len = 0, shift = 1;
  uint8_t prev_discrepancy = 1;
  for (size_t t = 0; t < e; ++t) {
    uint8_t d = s[t];
    for (size_t i = 1; i <= len; ++i) d ^= mul(c[i], s[t - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    saved = c;
    const uint8_t q = div(d, prev_discrepancy);
    for (size_t i = 0; i + shift <= e; ++i) c[i + shift] ^= mul(q, prev[i]);
    if (2 * len <= t) {
      len = t + 1 - len;
      prev = saved;
      prev_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (len < 1 || 2 * len > e) return std::nullopt;

  // Chien search: p is an error position when C(α^−(n−1−p)) = 0.
  std::array<size_t, kMaxErrors> positions{};
  size_t found = 0;
  for (size_t p = 0; p < n; ++p) {
    const size_t power = (n - 1 - p) % kFieldOrder;
    const uint8_t x = power == 0 ? exp[0] : exp[kFieldOrder - power];
    uint8_t v = 0;
    for (size_t i = len + 1; i-- > 0;) v = static_cast<uint8_t>(mul(v, x) ^ c[i]);
    if (v == 0) {
      if (found == len) return std::nullopt;
      positions[found++] = p;
    }
  }
  if (found != len) return std::nullopt;

  // Error values: Gauss–Jordan on the L × (L + 1) system Σ_j X_j^(r+b) v_j = S_r.
  std::array<std::array<uint8_t, kMaxErrors + 1>, kMaxErrors> m{};
  for (size_t r = 0; r < len; ++r) {
    for (size_t j = 0; j < len; ++j) m[r][j] = pow(((n - 1 - positions[j]) * (r + b)) % kFieldOrder);
    m[r][len] = s[r];
  }
  for (size_t col = 0; col < len; ++col) {
    size_t pivot = col;
    while (pivot < len && m[pivot][col] == 0) ++pivot;
    if (pivot == len) return std::nullopt;
    std::swap(m[pivot], m[col]);
    const uint8_t inv = m[col][col];
    for (size_t k = col; k <= len; ++k) m[col][k] = div(m[col][k], inv);
    for (size_t r = 0; r < len; ++r) {
      const uint8_t factor = m[r][col];
      if (r == col || factor == 0) continue;
      for (size_t k = col; k <= len; ++k) m[r][k] ^= mul(factor, m[col][k]);
    }
  }

  for (size_t j = 0; j < len; ++j) block[positions[j]] ^= m[j][len];
  if (syndromes(*this, block, e, b, s)) return std::nullopt;
  return len;
}

}  // namespace barcode_multiformat::reed_solomon
