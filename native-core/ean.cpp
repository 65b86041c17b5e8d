/*
 * Turns 95 module values into 13 digits by least squares, and digits back into ideal modules.
 * decode rejects bad input and poor guards first, then matches the twelve encoded digits against
 * their code sets and lets the parity pattern with the lowest mean cost settle both the left sets
 * and the first digit. Margin and check digit are tested last, and out stays at its defaults with
 * ok 0 until all tests have passed.
 */
#include "native-core/ean.h"

#include <cmath>
#include <limits>

#include "common/error.h"

namespace barcode_research_core::ean {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct SetMatch {
  uint8_t digit = 0;
  float cost = kInfinity;
  float margin = 0.0f;
};

// Best and second-best code of one set for the seven modules starting at `first`.
SetMatch match_set(std::span<const float> modules, size_t first, CodeSet set) {
  DigitRanking ranking;
  for (uint8_t d = 0; d < 10; ++d) {
    float sum = 0.0f;
    for (size_t k = 0; k < kDigitModules; ++k) {
      const float e = modules[first + k] - float(code_module(set, d, k));
      sum += e * e;
    }
    // A clean digit costs 0 in its own set. Two codes of one set differ in at least two modules,
    // so its margin is then 2/7, about 0.286.
    ranking.offer(d, sum / 7.0f);
  }
  return {ranking.digit, ranking.best, ranking.margin()};
}

bool in_unit_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

// For 1234567890128 the even positions add up to 34 and the odd ones to 22, and 34 + 3 · 22 = 100
// passes.
bool check_digit_valid(std::span<const uint8_t, kDigits> d) {
  const unsigned even = d[0] + d[2] + d[4] + d[6] + d[8] + d[10] + d[12];
  const unsigned odd = d[1] + d[3] + d[5] + d[7] + d[9] + d[11];
  return (even + 3 * odd) % 10 == 0;
}

ModuleDecode decode(std::span<const float> modules, float max_cost, float min_margin) {
  ModuleDecode out;
  if (modules.size() != kModules) return out;
  for (float v : modules) {
    if (!in_unit_range(v)) return out;
  }
  if (!std::isfinite(max_cost) || max_cost < 0.0f) return out;
  if (!std::isfinite(min_margin) || min_margin < 0.0f) return out;

  float guard_sum = 0.0f;
  for (size_t g = 0; g < GUARD_MODULES.size(); ++g) {
    const float e = modules[GUARD_MODULES[g]] - float(GUARD_VALUES[g]);
    guard_sum += e * e;
  }
  const float guard_cost = guard_sum / 11.0f;
  if (max_cost < guard_cost) return out;

  // Left digits are matched in both sets up front, so the ten parity patterns below only add up
  // stored costs.
  std::array<SetMatch, 6> left_l, left_g, right;
  for (size_t i = 0; i < 6; ++i) {
    left_l[i] = match_set(modules, kLeftStart + kDigitModules * i, CodeSet::L);
    left_g[i] = match_set(modules, kLeftStart + kDigitModules * i, CodeSet::G);
    right[i] = match_set(modules, kRightStart + kDigitModules * i, CodeSet::R);
  }

  uint8_t best_pattern = 0;
  float best_mean = kInfinity;
  bool tie = false;
  for (uint8_t p = 0; p < 10; ++p) {
    const float mean = parity_mean(p, left_l, left_g, right);
    if (p == 0 || mean < best_mean) {
      best_pattern = p;
      best_mean = mean;
      // A strictly lower mean clears an earlier tie, so only a tie for the final best rejects the
      // symbol.
      tie = false;
    } else if (mean == best_mean) {
      tie = true;
    }
  }
  if (!(best_mean <= max_cost) || tie) return out;

  Digits digits{};
  // The first digit has no modules of its own. It is the index of the winning pattern, so LGLLGG
  // reads as 4.
  digits[0] = best_pattern;
  float margin = kInfinity;
  float left_sum = 0.0f, right_sum = 0.0f;
  for (size_t i = 0; i < 6; ++i) {
    const SetMatch& m = uses_g(best_pattern, i) ? left_g[i] : left_l[i];
    digits[1 + i] = m.digit;
    if (m.margin < margin) margin = m.margin;
    left_sum += m.cost;
  }
  for (size_t i = 0; i < 6; ++i) {
    digits[7 + i] = right[i].digit;
    if (right[i].margin < margin) margin = right[i].margin;
    right_sum += right[i].cost;
  }
  // One doubtful digit is enough to reject, since margin is the smallest of the twelve.
  if (!(margin >= min_margin)) return out;
  if (!check_digit_valid(digits)) return out;

  out.ok = 1;
  out.cost = best_mean;
  out.margin = margin;
  out.guard_cost = guard_cost;
  out.left_cost = left_sum / 6.0f;
  out.right_cost = right_sum / 6.0f;
  out.digits = digits;
  return out;
}

std::array<float, kModules> encode(std::span<const uint8_t, kDigits> digits) {
  // The digits index the parity and code tables, so a value above 9 has to stop here. The check
  // digit is not verified.
  for (uint8_t d : digits) {
    if (d > 9) dravik::internal_error("ean::encode: digit out of range");
  }
  std::array<float, kModules> m{};
  for (size_t g = 0; g < GUARD_MODULES.size(); ++g) m[GUARD_MODULES[g]] = float(GUARD_VALUES[g]);
  const uint8_t first = digits[0];
  for (size_t i = 0; i < 6; ++i) {
    const CodeSet left = uses_g(first, i) ? CodeSet::G : CodeSet::L;
    for (size_t k = 0; k < kDigitModules; ++k) {
      m[kLeftStart + kDigitModules * i + k] = float(code_module(left, digits[1 + i], k));
      m[kRightStart + kDigitModules * i + k] = float(code_module(CodeSet::R, digits[7 + i], k));
    }
  }
  return m;
}

}  // namespace barcode_research_core::ean
