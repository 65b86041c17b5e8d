/*
 * Models a digit's darkness as a sum of blurred steps, one at each light-dark boundary, and stores
 * the sampled result as a zero-mean unit vector. The first call to bank() runs build(), which
 * evaluates the steps through normal_cdf and finishes each template with normalise; later calls
 * return the same array.
 */
#include "multiformat/retail_gray/templates.h"

#include <algorithm>
#include <cmath>

#include "multiformat/linear/ean_upc.h"

namespace barcode_multiformat::retail_gray::templates {
namespace {

// Beyond ±6 standard deviations the distribution is taken as exactly 0 or 1.
constexpr float kTail = 6.0f;
// Must stay even, because Simpson's weights 1, 4, 2, …, 4, 1 take the intervals in pairs.
constexpr int kSimpsonIntervals = 16;
constexpr float kSqrtTwoPi = 2.5066283f;
constexpr float kMinLength = 0.000001f;

float density(float t) { return std::exp(-(t * t) / 2.0f) / kSqrtTwoPi; }

Bank build() {
  Bank bank{};
  size_t next = 0;
  for (float sigma : kBlurs) {
    for (float phase : kPhases) {
      for (uint8_t d = 0; d < 10; ++d) {
        const auto& w = linear::kEanDigitWidths[d];
        Template& t = bank[next++];
        t.digit = d;
        for (size_t j = 0; j < kSamples; ++j) {
          const float x = (static_cast<float>(j) + 0.5f) / static_cast<float>(kSamplesPerModule) - phase;
          auto v = [&](int k) { return normal_cdf((x - static_cast<float>(k)) / sigma); };
          // Each v(k) is a step up at module k, added where darkness begins and subtracted where
          // it ends. Widths 3, 2, 1, 1 give dark from 3 to 5 and from 6 to 7; 1 − v(0) is the bar
          // before the digit.
          t.values[j] = 1.0f - v(0) - v(7) + v(w[0]) - v(w[0] + w[1]) + v(w[0] + w[1] + w[2]);
        }
        normalise(t.values);
      }
    }
  }
  return bank;
}

}  // namespace

float normal_cdf(float b) {
  if (b <= -kTail) return 0.0f;
  if (b >= kTail) return 1.0f;
  // A negative b makes h negative, so the integral from 0 to b lowers the result below one half.
  const float h = b / static_cast<float>(kSimpsonIntervals);
  float sum = 0.0f;
  for (int i = 0; i <= kSimpsonIntervals; ++i) {
    const float weight = (i == 0 || i == kSimpsonIntervals) ? 1.0f : (i % 2 == 1 ? 4.0f : 2.0f);
    sum += weight * density(static_cast<float>(i) * h);
  }
  return 0.5f + h / 3.0f * sum;
}

float normalise(std::span<float, kSamples> values) {
  float sum = 0.0f;
  for (float v : values) sum += v;
  const float mean = sum / static_cast<float>(kSamples);
  float energy = 0.0f;
  for (float v : values) energy += (v - mean) * (v - mean);
  // The floor keeps a flat input, whose energy is 0, from dividing by zero.
  const float scale = std::max(std::sqrt(energy), kMinLength);
  for (float& v : values) v = (v - mean) / scale;
  return energy;
}

const Bank& bank() {
  static const Bank built = build();
  return built;
}

}  // namespace barcode_multiformat::retail_gray::templates
