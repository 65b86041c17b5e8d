// Fixtures of the retail decoders' tests: EAN-13 module rows rendered by libzint, bar
// and space widths, and luminance profiles (1 dark, 0 light) drawn from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_test {

// Thirteen digits from their text ("4006381333931").
std::array<uint8_t, 13> ean13_digits(std::string_view text);
std::string digits_text(const std::array<uint8_t, 13>& digits);

// The 95 modules (1 bar) of an EAN-13 symbol rendered by libzint, trimmed to the symbol.
std::vector<uint8_t> ean13_modules(std::string_view text);

// The 59 element widths (bar, space, ..., bar) of a module row, in modules.
std::vector<float> element_widths(const std::vector<uint8_t>& modules);

// A profile of n point samples (1 dark, 0 light) of the module row drawn at px_per_module
// from offset_px on, with quiet zone around it, optionally blurred (sigma in modules).
std::vector<float> profile_of(const std::vector<uint8_t>& modules, double px_per_module, double offset_px,
                              size_t n, double blur_modules = 0.0);

// Point samples at the module centres of 95 modules (1 bar) spread by a five-tap kernel
// (w0, w1, w2) for distances 0, 1, 2, with spaces around the symbol.
std::vector<float> kernel_points(const std::array<float, 95>& modules, const std::array<float, 3>& kernel);

// The profile reversed end to end.
std::vector<float> reversed(std::vector<float> values);

}  // namespace dravik_test
