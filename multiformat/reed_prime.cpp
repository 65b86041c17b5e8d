#include "multiformat/reed_prime.h"

#include <algorithm>
#include <vector>

namespace barcode_multiformat::reed_prime {
namespace {

constexpr uint64_t kGroupOrder = kModulus - 1;

uint64_t add(uint64_t a, uint64_t b) { return (a + b) % kModulus; }
uint64_t sub(uint64_t a, uint64_t b) { return (a + kModulus - b) % kModulus; }
uint64_t mul(uint64_t a, uint64_t b) { return (a * b) % kModulus; }

// base^exponent by square-and-multiply, the exponent reduced modulo 928.
uint64_t power(uint64_t base, uint64_t exponent) {
  exponent %= kGroupOrder;
  uint64_t result = 1;
  base %= kModulus;
  while (exponent > 0) {
    if (exponent & 1) result = mul(result, base);
    base = mul(base, base);
    exponent >>= 1;
  }
  return result;
}

// The inverse of a non-zero residue, a^927 (Fermat).
uint64_t inverse(uint64_t a) { return power(a, kModulus - 2); }

// Locator exponent of index p in a block of n: the power n − 1 − p modulo 928.
uint64_t locator_exponent(size_t n, size_t p) { return (n - 1 - p) % kGroupOrder; }

// The polynomial (constant term first) at x.
uint64_t eval_low_first(std::span<const uint64_t> poly, uint64_t x) {
  uint64_t r = 0;
  for (size_t i = poly.size(); i-- > 0;) r = add(mul(r, x), poly[i]);
  return r;
}

// S_i = block at 3^i for i = 1 … k (Horner from c[0]). True when any is non-zero.
bool syndromes(std::span<const uint64_t> block, size_t k, std::vector<uint64_t>& out) {
  out.assign(k, 0);
  bool any = false;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t x = power(kGenerator, i + 1);
    uint64_t acc = 0;
    for (uint64_t c : block) acc = add(mul(acc, x), c);
    out[i] = acc;
    any = any || acc != 0;
  }
  return any;
}

}  // namespace

std::optional<size_t> correct(std::span<uint64_t> block, size_t k, std::span<const size_t> erasures) {
  const size_t n = block.size();
  if (k >= n || n > kMaxBlock || erasures.size() > k) return std::nullopt;
  for (uint64_t v : block)
    if (v >= kModulus) return std::nullopt;

  std::vector<uint64_t> s;
  if (!syndromes(block, k, s)) return 0;

  // Forney syndromes: fold each erasure out of the syndrome sequence.
  std::vector<uint64_t> t = s;
  for (size_t h : erasures) {
    if (h >= n) return std::nullopt;
    const uint64_t x = power(kGenerator, locator_exponent(n, h));
    for (size_t j = 0; j + 1 < t.size(); ++j) t[j] = sub(t[j + 1], mul(x, t[j]));
    t.pop_back();
  }

  // Berlekamp–Massey over the folded syndromes.
  std::vector<uint64_t> c(t.size() + 1, 0), prev, saved;
  c[0] = 1;
  prev = c;
  size_t len = 0, shift = 1;
  uint64_t prev_discrepancy = 1;
  for (size_t step = 0; step < t.size(); ++step) {
    uint64_t d = t[step];
    for (size_t i = 1; i <= len; ++i) d = add(d, mul(c[i], t[step - i]));
    if (d == 0) {
      ++shift;
      continue;
    }
    saved = c;
    const uint64_t q = mul(d, inverse(prev_discrepancy));
    for (size_t i = 0; i + shift <= t.size(); ++i) c[i + shift] = sub(c[i + shift], mul(q, prev[i]));
    if (2 * len <= step) {
      len = step + 1 - len;
      prev.swap(saved);
      prev_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (k < erasures.size() + 2 * len) return std::nullopt;

  // Chien search: p is an error position when C(X_p^−1) = 0.
  std::vector<size_t> positions;
  const std::span<const uint64_t> locator(c.data(), len + 1);
  for (size_t p = 0; p < n; ++p) {
    const uint64_t x_inv = power(kGenerator, kGroupOrder - locator_exponent(n, p));
    if (eval_low_first(locator, x_inv) == 0) positions.push_back(p);
  }
  if (positions.size() != len) return std::nullopt;

  positions.insert(positions.end(), erasures.begin(), erasures.end());
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  if (positions.empty() || positions.size() > k) return std::nullopt;
  const size_t nu = positions.size();

  // Locator Λ = Π (1 − X_p x), evaluator Ω = S · Λ mod x^ν, derivative Λ′.
  std::vector<uint64_t> lambda{1};
  for (size_t p : positions) {
    const uint64_t x = power(kGenerator, locator_exponent(n, p));
    lambda.push_back(0);
    for (size_t i = lambda.size() - 1; i >= 1; --i) lambda[i] = sub(lambda[i], mul(x, lambda[i - 1]));
  }
  std::vector<uint64_t> omega(nu, 0);
  for (size_t i = 0; i < nu; ++i)
    for (size_t j = 0; j <= i && j < lambda.size(); ++j)
      if (i - j < s.size()) omega[i] = add(omega[i], mul(s[i - j], lambda[j]));
  std::vector<uint64_t> derivative(lambda.size() > 1 ? lambda.size() - 1 : 0, 0);
  for (size_t i = 1; i < lambda.size(); ++i) derivative[i - 1] = mul(i % kModulus, lambda[i]);

  for (size_t p : positions) {
    const uint64_t w = power(kGenerator, kGroupOrder - locator_exponent(n, p));
    const uint64_t d = eval_low_first(derivative, w);
    if (d == 0) return std::nullopt;
    block[p] = add(block[p], mul(eval_low_first(omega, w), inverse(d)));
  }

  if (syndromes(block, k, s)) return std::nullopt;
  return nu;
}

}  // namespace barcode_multiformat::reed_prime
