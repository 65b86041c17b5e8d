// The grey of a colour pixel, as every part of the library takes it: the weights 77, 150
// and 29 (over 256) of its first, second and third byte, either as an integer rounded to
// the nearest level or as the exact real value.
#pragma once

#include <cstdint>

namespace dravik::grey {

inline constexpr uint32_t kWeight0 = 77, kWeight1 = 150, kWeight2 = 29;
inline constexpr uint32_t kWeightSum = 256;

// (77 c0 + 150 c1 + 29 c2 + 128) >> 8.
constexpr uint8_t rounded(uint32_t c0, uint32_t c1, uint32_t c2) {
  return static_cast<uint8_t>((kWeight0 * c0 + kWeight1 * c1 + kWeight2 * c2 + kWeightSum / 2) >> 8);
}

// (77 c0 + 150 c1 + 29 c2) / 256, exact in f64.
constexpr double real(double c0, double c1, double c2) {
  return (double(kWeight0) * c0 + double(kWeight1) * c1 + double(kWeight2) * c2) / double(kWeightSum);
}

}  // namespace dravik::grey
