// Seeds and checks shared by the retail-decoder targets: EAN-13 symbols as module arrays
// and as sampled luminance profiles (1 dark), and the digit checks of a read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dravik_fuzz {

// Digits of a few valid EAN-13 numbers.
std::vector<std::array<uint8_t, 13>> ean_numbers();

// The profile of an EAN-13 symbol with quiet zones: n samples at px_per_module, the
// symbol's first module at offset_px, blurred by blur modules; 1 dark, 0 light.
std::vector<float> ean_profile(const std::array<uint8_t, 13>& digits, double px_per_module, double offset_px,
                               size_t n, double blur);

// Every digit 0..9 and the check digit right.
bool valid_digits(std::span<const uint8_t> digits);

}  // namespace dravik_fuzz
