#include "native-core/contrast.h"

#include <algorithm>
#include <cmath>

namespace barcode_research_core::contrast {
namespace {

// Samples on each side of the centre of the window (33 samples in all).
constexpr size_t kHalfWindow = 16;
// Local ranges below this are left alone: too flat to be stretched meaningfully.
constexpr float kMinRange = 0.25f;

}  // namespace

sampling::Result<std::span<const float, kProfileLength>, profile::Error> Normalizer::normalize(
    std::span<const float> samples) {
  if (samples.size() != kProfileLength) return profile::Error::Length;
  for (const float v : samples) {
    if (!(std::isfinite(v) && v >= 0.0f && v <= 1.0f)) return profile::Error::Value;
  }

  // Each index enters each queue once (in order) and leaves it once, so plain arrays with
  // a head and a tail suffice. The minimum queue holds increasing values, the maximum
  // queue decreasing ones; their fronts are the window's extremes.
  size_t min_head = 0, min_tail = 0, max_head = 0, max_tail = 0;
  size_t next = 0;
  for (size_t j = 0; j < kProfileLength; ++j) {
    const size_t lo = j > kHalfWindow ? j - kHalfWindow : 0;
    const size_t hi = std::min(kProfileLength - 1, j + kHalfWindow);
    for (; next <= hi; ++next) {
      const float v = samples[next];
      while (min_tail > min_head && samples[minimum_window[min_tail - 1]] >= v) --min_tail;
      minimum_window[min_tail++] = next;
      while (max_tail > max_head && samples[maximum_window[max_tail - 1]] <= v) --max_tail;
      maximum_window[max_tail++] = next;
    }
    while (minimum_window[min_head] < lo) ++min_head;
    while (maximum_window[max_head] < lo) ++max_head;

    const float low = samples[minimum_window[min_head]];
    const float range = samples[maximum_window[max_head]] - low;
    const float v = samples[j];
    output[j] = range >= kMinRange ? std::min(1.0f, std::max(0.0f, (v - low) / range)) : v;
  }
  return std::span<const float, kProfileLength>(output);
}

}  // namespace barcode_research_core::contrast
