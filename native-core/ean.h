// The EAN-13 module decoder: 95 module values (1 bar, 0 space) to 13 digits with a cost
// and a margin, its inverse (the ideal module pattern of 13 digits), and the code tables
// and check digit shared by every EAN-13 decoder of the retail engine.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace barcode_research_core::ean {

inline constexpr size_t kModules = 95;
inline constexpr size_t kDigits = 13;
inline constexpr size_t kDigitModules = 7;
// First module of left digit i is kLeftStart + 7 i, of right digit j kRightStart + 7 j.
inline constexpr size_t kLeftStart = 3;
inline constexpr size_t kRightStart = 50;

using Digits = std::array<uint8_t, kDigits>;

// The result of `decode`; the fields after ok are written only when ok is 1.
struct ModuleDecode {
  uint32_t ok = 0;
  float cost = 0.0f;        // mean digit cost of the chosen parity pattern
  float margin = 0.0f;      // smallest digit margin among the twelve encoded digits
  float guard_cost = 0.0f;  // mean squared error of the eleven guard modules
  float left_cost = 0.0f;   // mean cost of the six left digits in their chosen sets
  float right_cost = 0.0f;  // mean cost of the six right digits
  Digits digits{};
};

// The L code set by digit (1 = bar). R is L inverted; G is R read backwards.
inline constexpr std::array<std::array<uint8_t, 7>, 10> L_CODES{{
    {0, 0, 0, 1, 1, 0, 1},
    {0, 0, 1, 1, 0, 0, 1},
    {0, 0, 1, 0, 0, 1, 1},
    {0, 1, 1, 1, 1, 0, 1},
    {0, 1, 0, 0, 0, 1, 1},
    {0, 1, 1, 0, 0, 0, 1},
    {0, 1, 0, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1},
    {0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 1, 0, 1, 1},
}};

// The L/G choice of the six left digits by the first digit.
inline constexpr std::array<std::string_view, 10> PARITY_PATTERNS{
    "LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL",
};

// The eleven guard modules and their ideal values, in module order.
inline constexpr std::array<uint8_t, 11> GUARD_MODULES{0, 1, 2, 45, 46, 47, 48, 49, 92, 93, 94};
inline constexpr std::array<uint8_t, 11> GUARD_VALUES{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

enum class CodeSet : uint8_t { L = 0, G = 1, R = 2 };

// Module k (0..6) of a digit's code in a set (1 = bar).
constexpr uint8_t code_module(CodeSet set, uint8_t digit, size_t k) {
  switch (set) {
    case CodeSet::L: return L_CODES[digit][k];
    case CodeSet::G: return uint8_t(1 - L_CODES[digit][6 - k]);
    case CodeSet::R: break;
  }
  return uint8_t(1 - L_CODES[digit][k]);
}

// Whether the left digit at position i (0..5) uses the G set under first digit p.
constexpr bool uses_g(uint8_t first_digit, size_t position) {
  return PARITY_PATTERNS[first_digit][position] == 'G';
}

// The mean digit cost under first digit p: (0 + the six left costs from the sets that
// PARITY_PATTERNS row p names + the six right costs) / 12, summed left to right. Match is
// any record with a `cost`.
template <class Match>
float parity_mean(uint8_t p, const std::array<Match, 6>& left_l, const std::array<Match, 6>& left_g,
                  const std::array<Match, 6>& right) {
  float sum = 0.0f;
  for (size_t i = 0; i < 6; ++i) sum += uses_g(p, i) ? left_g[i].cost : left_l[i].cost;
  for (size_t i = 0; i < 6; ++i) sum += right[i].cost;
  return sum / 12.0f;
}

// Best and second-best digit costs met for digit values 0 to 9 in order: the cost of
// digit 0 (a non-finite one counts as +infinity) starts the best; a later cost replaces the
// best only when strictly lower (the old best becomes the second), else the second when
// strictly lower than it. Equal costs never displace the earlier digit.
struct DigitRanking {
  float best = std::numeric_limits<float>::infinity();
  float second = std::numeric_limits<float>::infinity();
  uint8_t digit = 0;

  void offer(uint8_t d, float cost) {
    if (d == 0) {
      best = std::isfinite(cost) ? cost : std::numeric_limits<float>::infinity();
    } else if (cost < best) {
      second = best;
      best = cost;
      digit = d;
    } else if (cost < second) {
      second = cost;
    }
  }
  float margin() const { return second - best; }
};

// The standard EAN-13 check: even positions weigh 1, odd positions 3, sum divisible by 10.
bool check_digit_valid(std::span<const uint8_t, kDigits> digits);

// Decodes 95 module values; rejects (ok 0) bad input, a poor or tied fit, a small margin
// or a wrong check digit.
ModuleDecode decode(std::span<const float> modules, float max_cost, float min_margin);

// The ideal modules (1.0 bar, 0.0 space) of the symbol the 13 digits (each 0..9) encode.
std::array<float, kModules> encode(std::span<const uint8_t, kDigits> digits);

}  // namespace barcode_research_core::ean
