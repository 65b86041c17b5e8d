#include "native-core/local_signal.h"

#include <algorithm>

#include "native-core/extrema_runs.h"
#include "native-core/transition.h"

namespace barcode_research_core::local_signal {
namespace {

// Below this many 0.5 transitions the profile is used as it is.
constexpr uint64_t kMinTransitions = 20;
// Run-length histogram bins; the last collects runs of 43 samples or more.
constexpr uint64_t kLastBin = 43;
constexpr uint64_t kWindowPerRun = 6;
constexpr uint64_t kMinHalfWindow = 6;
constexpr uint64_t kMaxHalfWindow = 256;
// A neighbourhood with less range than this keeps the raw sample.
constexpr float kMinRange = 0.25f;

}  // namespace

void Scratch::prepare_validated(std::span<const float> values) {
  const uint64_t n = values.size();
  normalized.assign(values.begin(), values.end());
  if (n <= 1) return;

  std::array<uint64_t, kLastBin + 1> histogram{};
  uint64_t transitions = 0;
  uint64_t previous = 0;
  bool dark = values[0] >= multi_profile::kDarkThreshold;
  for (uint64_t i = 1; i < n; ++i) {
    const bool d = values[i] >= multi_profile::kDarkThreshold;
    if (d == dark) continue;
    ++transitions;
    ++histogram[std::min(i - previous, kLastBin)];
    previous = i;
    dark = d;
  }
  if (transitions < kMinTransitions) return;

  const uint64_t quartile = transitions / 4;
  uint64_t half = kMinHalfWindow;
  uint64_t cumulative = 0;
  for (uint64_t bin = 0; bin <= kLastBin; ++bin) {
    cumulative += histogram[bin];
    if (cumulative > quartile) {
      half = std::clamp(kWindowPerRun * bin, kMinHalfWindow, kMaxHalfWindow);
      break;
    }
  }

  // Running extremes within blocks of 2 * half + 1 samples: the window [i - half,
  // i + half] spans at most two blocks and combines the backward values at its start
  // with the forward values at its end.
  const uint64_t block = 2 * half + 1;
  forward_min.resize(n);
  forward_max.resize(n);
  backward_min.resize(n);
  backward_max.resize(n);
  for (uint64_t b0 = 0; b0 < n; b0 += block) {
    const uint64_t b1 = std::min(b0 + block, n);
    float lo = values[b0], hi = values[b0];
    forward_min[b0] = lo;
    forward_max[b0] = hi;
    for (uint64_t i = b0 + 1; i < b1; ++i) {
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
      forward_min[i] = lo;
      forward_max[i] = hi;
    }
    lo = values[b1 - 1];
    hi = values[b1 - 1];
    backward_min[b1 - 1] = lo;
    backward_max[b1 - 1] = hi;
    for (uint64_t i = b1 - 1; i-- > b0;) {
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
      backward_min[i] = lo;
      backward_max[i] = hi;
    }
  }
  // The window of sample i ends at min(i + half, n - 1) and takes the backward values
  // from i - half on when that is past the first sample; the four ranges of i below give
  // loops over consecutive samples.
  const float* const fmin = forward_min.data();
  const float* const fmax = forward_max.data();
  const float* const bmin = backward_min.data();
  const float* const bmax = backward_max.data();
  const float* const v = values.data();
  float* const out = normalized.data();
  auto rescale = [](float value, float lo, float hi, float raw) {
    const float range = hi - lo;
    const float scaled = std::clamp((value - lo) / range, 0.0f, 1.0f);
    return range >= kMinRange ? scaled : raw;
  };
  const uint64_t open_end = std::min(half + 1, n);        // i <= half: no backward values
  const uint64_t full_end = n > half ? n - half : 0;      // i + half <= n - 1
  for (uint64_t i = 0; i < std::min(open_end, full_end); ++i)
    out[i] = rescale(v[i], fmin[i + half], fmax[i + half], v[i]);
  for (uint64_t i = full_end; i < open_end; ++i) out[i] = rescale(v[i], fmin[n - 1], fmax[n - 1], v[i]);
  for (uint64_t i = open_end; i < full_end; ++i)
    out[i] = rescale(v[i], std::min(bmin[i - half], fmin[i + half]), std::max(bmax[i - half], fmax[i + half]), v[i]);
  for (uint64_t i = std::max(open_end, full_end); i < n; ++i)
    out[i] = rescale(v[i], std::min(bmin[i - half], fmin[n - 1]), std::max(bmax[i - half], fmax[n - 1]), v[i]);
}

multi_profile::Reads decode_reusing_validated(std::span<const float> values, uint64_t limit, bool bias,
                                              Scratch& scratch) {
  multi_profile::Reads out;
  decode_reusing_into(values, limit, bias, scratch, out);
  return out;
}

void decode_reusing_into(std::span<const float> values, uint64_t limit, bool bias, Scratch& scratch,
                         multi_profile::Reads& out) {
  scratch.prepare_validated(values);
  multi_profile::decode_local_variants_into(scratch.normalized, limit, bias, scratch.prepared, out);
  multi_profile::extrema_runs::decode_extrema_into(values, limit, bias, scratch, scratch.extrema_reads);
  transition::merge_into(out, scratch.extrema_reads, limit, scratch.pass_scratch);
}

}  // namespace barcode_research_core::local_signal
