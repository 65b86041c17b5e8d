#include "multiformat/reed_binary.h"

#include <string>

#include "common/error.h"

namespace barcode_multiformat::reed_binary {

Field::Field(unsigned m, uint32_t polynomial) {
  if (m < 1 || m > kMaxSymbolBits) dravik::internal_error("reed_binary: symbol size " + std::to_string(m));
  const size_t size = size_t{1} << m;
  order = size - 1;
  exp.assign(2 * size, 0);
  log.assign(size, 0);
  uint32_t g = 1;
  for (size_t i = 0; i < order; ++i) {
    exp[i] = static_cast<uint16_t>(g);
    log[g] = i;
    g <<= 1;
    if (g & size) g ^= polynomial;
    g &= static_cast<uint32_t>(order);
  }
  for (size_t i = order; i < exp.size(); ++i) exp[i] = exp[i - order];
}

uint16_t Field::eval(std::span<const uint16_t> coefficients, uint16_t x) const {
  uint16_t r = 0;
  for (uint16_t c : coefficients) r = static_cast<uint16_t>(mul(r, x) ^ c);
  return r;
}

namespace {

// Syndromes S_j = eval(block, α^(j + b)), j = 0 … e − 1; all e evaluations advance
// together, symbol by symbol, so that their chains overlap. True when any is non-zero.
bool syndromes(const Field& f, std::span<const uint16_t> block, size_t e, unsigned b, std::vector<uint16_t>& out,
               std::vector<size_t>& root_log) {
  out.assign(e, 0);
  root_log.resize(e);
  for (size_t j = 0; j < e; ++j) root_log[j] = (j + b) % f.order;
  for (uint16_t c : block) {
    for (size_t j = 0; j < e; ++j) {
      const uint16_t acc = out[j];
      out[j] = static_cast<uint16_t>((acc == 0 ? 0 : f.exp[f.log[acc] + root_log[j]]) ^ c);
    }
  }
  bool any = false;
  for (size_t j = 0; j < e; ++j) any = any || out[j] != 0;
  return any;
}

}  // namespace

std::optional<size_t> Field::correct(std::span<uint16_t> block, size_t e, unsigned b) const {
  const size_t n = block.size();
  if (e < 1 || e >= n || n > order) return std::nullopt;
  for (uint16_t v : block)
    if (v > order) return std::nullopt;

  std::vector<uint16_t> s;
  std::vector<size_t> root_log;
  if (!syndromes(*this, block, e, b, s, root_log)) return 0;

  // Berlekamp–Massey: connection polynomial C (lowest degree first) of length L.
  std::vector<uint16_t> c(e + 1, 0), prev(e + 1, 0), saved;
  c[0] = 1;
  prev[0] = 1;
  size_t len = 0, shift = 1;
  uint16_t prev_discrepancy = 1;
  for (size_t t = 0; t < e; ++t) {
    uint16_t d = s[t];
    for (size_t i = 1; i <= len; ++i) d ^= mul(c[i], s[t - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    saved = c;
    const uint16_t q = div(d, prev_discrepancy);
    for (size_t i = 0; i + shift <= e; ++i) c[i + shift] ^= mul(q, prev[i]);
    if (2 * len <= t) {
      len = t + 1 - len;
      prev.swap(saved);
      prev_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (len < 1 || 2 * len > e) return std::nullopt;

  // Chien search: p is an error position when C(α^−(n−1−p)) = 0.
  std::vector<size_t> positions;
  positions.reserve(len);
  for (size_t p = 0; p < n; ++p) {
    const uint16_t x = pow((order - (n - 1 - p) % order) % order);
    uint16_t v = 0;
    for (size_t i = len + 1; i-- > 0;) v = static_cast<uint16_t>(mul(v, x) ^ c[i]);
    if (v == 0) {
      if (positions.size() == len) return std::nullopt;
      positions.push_back(p);
    }
  }
  if (positions.size() != len) return std::nullopt;

  // Error values by Forney's formula, v = X^(1−b) · Ω(X^−1) / C′(X^−1) with the
  // evaluator Ω = S · C mod x^L. With distinct locators this is the unique solution of
  // the system Σ_j X_j^(r+b) v_j = S_r (r < L), in O(L · n) instead of O(L³).
  std::vector<uint16_t> omega(len, 0);
  for (size_t i = 0; i < len; ++i) {
    uint16_t acc = 0;
    for (size_t k = 0; k <= i; ++k) acc ^= mul(c[k], s[i - k]);
    omega[i] = acc;
  }
  const size_t twist = (1 + order - b % order) % order;  // exponent 1 − b modulo the order
  std::vector<uint16_t> values(len, 0);
  for (size_t j = 0; j < len; ++j) {
    const size_t power = (n - 1 - positions[j]) % order;
    const uint16_t x_inv = pow((order - power) % order);
    uint16_t numerator = 0;
    for (size_t i = len; i-- > 0;) numerator = static_cast<uint16_t>(mul(numerator, x_inv) ^ omega[i]);
    // The formal derivative keeps the odd-degree terms only (characteristic 2).
    uint16_t derivative = 0;
    const uint16_t x_inv_sq = mul(x_inv, x_inv);
    for (size_t i = (len % 2 == 1 ? len : len - 1); i >= 1; i -= 2) {
      derivative = static_cast<uint16_t>(mul(derivative, x_inv_sq) ^ c[i]);
      if (i < 2) break;
    }
    if (derivative == 0) return std::nullopt;
    values[j] = mul(pow((power * twist) % order), div(numerator, derivative));
  }

  for (size_t j = 0; j < len; ++j) block[positions[j]] ^= values[j];
  if (syndromes(*this, block, e, b, s, root_log)) return std::nullopt;
  return len;
}

}  // namespace barcode_multiformat::reed_binary
