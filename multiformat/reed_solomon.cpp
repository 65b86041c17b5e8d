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

using Polynomial = std::array<uint8_t, kMaxBlock + 1>;  // lowest degree first

// Berlekamp–Massey over the sequence s: the connection polynomial C (C_0 = 1) of the
// shortest recurrence that generates it, and its length L.
size_t berlekamp_massey(const Field& f, std::span<const uint8_t> s, Polynomial& c) {
  Polynomial prev{}, saved{};
  c = {};
  c[0] = 1;
  prev[0] = 1;
  size_t len = 0, shift = 1;
  uint8_t prev_discrepancy = 1;
  for (size_t t = 0; t < s.size(); ++t) {
    uint8_t d = s[t];
    for (size_t i = 1; i <= len; ++i) d ^= f.mul(c[i], s[t - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    saved = c;
    const uint8_t q = f.div(d, prev_discrepancy);
    for (size_t i = 0; i + shift <= s.size(); ++i) c[i + shift] ^= f.mul(q, prev[i]);
    if (2 * len <= t) {
      len = t + 1 - len;
      prev = saved;
      prev_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  return len;
}

// Chien search over a block of n symbols: appends to `positions` every p with
// C(α^−(n−1−p)) = 0, in ascending order. False when more than L are found.
bool chien_search(const Field& f, size_t n, const Polynomial& c, size_t len, std::span<size_t> positions,
                  size_t& found) {
  found = 0;
  for (size_t p = 0; p < n; ++p) {
    const size_t power = (n - 1 - p) % kFieldOrder;
    const uint8_t x = power == 0 ? f.exp[0] : f.exp[kFieldOrder - power];
    uint8_t v = 0;
    for (size_t i = len + 1; i-- > 0;) v = static_cast<uint8_t>(f.mul(v, x) ^ c[i]);
    if (v == 0) {
      if (found == len) return false;
      positions[found++] = p;
    }
  }
  return true;
}

// The values at the `count` located positions: Gauss–Jordan on the system
// Σ_j X_j^(r+b) v_j = S_r, r = 0 … count − 1, with X_j = α^(n−1−p_j); then applied to
// the block. False when the system is singular.
bool apply_values(const Field& f, std::span<uint8_t> block, std::span<const size_t> positions, size_t count,
                  std::span<const uint8_t> s, unsigned b) {
  const size_t n = block.size();
  std::array<std::array<uint8_t, kMaxErrors + 1>, kMaxErrors> m{};
  for (size_t r = 0; r < count; ++r) {
    for (size_t j = 0; j < count; ++j) m[r][j] = f.pow(((n - 1 - positions[j]) * (r + b)) % kFieldOrder);
    m[r][count] = s[r];
  }
  for (size_t col = 0; col < count; ++col) {
    size_t pivot = col;
    while (pivot < count && m[pivot][col] == 0) ++pivot;
    if (pivot == count) return false;
    std::swap(m[pivot], m[col]);
    const uint8_t inv = m[col][col];
    for (size_t k = col; k <= count; ++k) m[col][k] = f.div(m[col][k], inv);
    for (size_t r = 0; r < count; ++r) {
      const uint8_t factor = m[r][col];
      if (r == col || factor == 0) continue;
      for (size_t k = col; k <= count; ++k) m[r][k] ^= f.mul(factor, m[col][k]);
    }
  }
  for (size_t j = 0; j < count; ++j) block[positions[j]] ^= m[j][count];
  return true;
}

}  // namespace

std::optional<size_t> Field::correct(std::span<uint8_t> block, size_t e, unsigned b) const {
  const size_t n = block.size();
  if (n > kMaxBlock || e < 1 || e >= n) return std::nullopt;

  std::array<uint8_t, kMaxBlock> s{};
  if (!syndromes(*this, block, e, b, s)) return 0;

  Polynomial c{};
  const size_t len = berlekamp_massey(*this, std::span<const uint8_t>(s.data(), e), c);
  if (len < 1 || 2 * len > e) return std::nullopt;

  std::array<size_t, kMaxErrors> positions{};
  size_t found = 0;
  if (!chien_search(*this, n, c, len, positions, found) || found != len) return std::nullopt;

  if (!apply_values(*this, block, positions, len, s, b)) return std::nullopt;
  if (syndromes(*this, block, e, b, s)) return std::nullopt;
  return len;
}

std::optional<size_t> Field::correct_with_erasures(std::span<uint8_t> block, size_t e, unsigned b,
                                                   std::span<const size_t> erasures, size_t spare) const {
  const size_t n = block.size(), f = erasures.size();
  if (n > kMaxBlock || e < 1 || e >= n || f + spare > e || e > kMaxErrors) return std::nullopt;
  for (size_t i = 0; i < f; ++i) {
    if (erasures[i] >= n || (i > 0 && erasures[i] <= erasures[i - 1])) return std::nullopt;
  }
  if (f == 0 && spare == 0) return correct(block, e, b);

  std::array<uint8_t, kMaxBlock> s{};
  if (!syndromes(*this, block, e, b, s)) return 0;

  // Erasure locator Γ(x) = ∏ (1 − X_i x) over the erased positions.
  Polynomial gamma{};
  gamma[0] = 1;
  for (size_t i = 0; i < f; ++i) {
    const uint8_t x = pow((n - 1 - erasures[i]) % kFieldOrder);
    for (size_t k = i + 1; k > 0; --k) gamma[k] ^= mul(x, gamma[k - 1]);
  }
  // Modified syndromes T_k = Σ_i Γ_i S_(k−i), k = f … e − 1: the erased positions drop
  // out, and the errors elsewhere are those of an errors-only sequence of e − f terms.
  std::array<uint8_t, kMaxBlock> t{};
  for (size_t k = f; k < e; ++k) {
    uint8_t v = 0;
    for (size_t i = 0; i <= f; ++i) v ^= mul(gamma[i], s[k - i]);
    t[k - f] = v;
  }
  Polynomial sigma{};
  const size_t errors = berlekamp_massey(*this, std::span<const uint8_t>(t.data(), e - f), sigma);
  if (f + 2 * errors + spare > e) return std::nullopt;

  std::array<size_t, kMaxErrors> positions{};
  size_t found = 0;
  if (!chien_search(*this, n, sigma, errors, positions, found) || found != errors) return std::nullopt;
  for (size_t j = 0; j < found; ++j) {
    if (std::binary_search(erasures.begin(), erasures.end(), positions[j])) return std::nullopt;
  }
  std::copy(erasures.begin(), erasures.end(), positions.begin() + static_cast<std::ptrdiff_t>(found));
  const size_t count = found + f;

  std::array<uint8_t, kMaxBlock> before{};
  for (size_t j = 0; j < count; ++j) before[j] = block[positions[j]];
  if (!apply_values(*this, block, positions, count, s, b)) return std::nullopt;
  if (syndromes(*this, block, e, b, s)) return std::nullopt;
  size_t changed = 0;
  for (size_t j = 0; j < count; ++j) changed += block[positions[j]] != before[j];
  return changed;
}

}  // namespace barcode_multiformat::reed_solomon
