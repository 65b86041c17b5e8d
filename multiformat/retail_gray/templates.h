// The bank of blurred EAN digit templates: the darkness of each left-hand digit pattern
// sampled six times a module under five blur widths and three phases, normalised to
// mean 0 and length 1. Built once per process on first use.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace barcode_multiformat::retail_gray::templates {

inline constexpr size_t kSamplesPerModule = 6;
inline constexpr size_t kModulesPerDigit = 7;
inline constexpr size_t kSamples = kSamplesPerModule * kModulesPerDigit;  // 42
inline constexpr std::array<float, 5> kBlurs = {0.3f, 0.45f, 0.6f, 0.8f, 1.0f};
inline constexpr std::array<float, 3> kPhases = {-0.2f, 0.0f, 0.2f};
inline constexpr size_t kTemplates = kBlurs.size() * kPhases.size() * 10;  // 150

struct Template {
  std::array<float, kSamples> values{};
  uint8_t digit = 0;
};

using Bank = std::array<Template, kTemplates>;

// The bank (blur, then phase, then digit, digit innermost).
const Bank& bank();

// Normalises values to mean 0 and length 1 in place; returns their energy (sum of
// squared deviations from the mean) before scaling.
float normalise(std::span<float, kSamples> values);

// The standard normal distribution function by Simpson's rule in 32-bit floats.
float normal_cdf(float b);

}  // namespace barcode_multiformat::retail_gray::templates
