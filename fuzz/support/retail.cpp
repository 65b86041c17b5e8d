/*
 * Supplies EAN-13 material: fixed numbers, a luminance line made by encoding digits into modules
 * and sampling them with blur, and a check of digits that were read.
 */
#include "fuzz/support/retail.h"

#include "native-core/ean.h"
#include "support/render.h"

namespace dravik_fuzz {

std::vector<std::array<uint8_t, 13>> ean_numbers() {
  return {{4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1}, {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7},
          {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 5}, {9, 7, 8, 3, 1, 6, 1, 4, 8, 4, 1, 0, 0}};
}

std::vector<float> ean_profile(const std::array<uint8_t, 13>& digits, double px_per_module, double offset_px,
                               size_t n, double blur) {
  const auto ideal = barcode_research_core::ean::encode(digits);
  std::vector<uint8_t> modules(ideal.size());
  for (size_t i = 0; i < ideal.size(); ++i) modules[i] = ideal[i] > 0.5f;
  return dravik_test::sample_modules(modules, px_per_module, offset_px, n, blur, 1.0f, 0.0f);
}

bool valid_digits(std::span<const uint8_t> digits) {
  if (digits.size() != 13) return false;
  for (uint8_t d : digits)
    if (d > 9) return false;
  // The fixed-extent span requires exactly 13 elements, which the size test guarantees; the range
  // test comes first, so only digits 0 to 9 reach the checksum.
  return barcode_research_core::ean::check_digit_valid(std::span<const uint8_t, 13>(digits.data(), 13));
}

}  // namespace dravik_fuzz
