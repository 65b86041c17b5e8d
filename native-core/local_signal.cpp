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

enum Slot { kForwardMin = 0, kForwardMax = 1, kBackwardMin = 2, kBackwardMax = 3 };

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
  window_extrema.resize(n);
  for (uint64_t b0 = 0; b0 < n; b0 += block) {
    const uint64_t b1 = std::min(b0 + block, n);
    for (uint64_t i = b0; i < b1; ++i) {
      const float v = values[i];
      auto& slot = window_extrema[i];
      slot[kForwardMin] = i == b0 ? v : std::min(window_extrema[i - 1][kForwardMin], v);
      slot[kForwardMax] = i == b0 ? v : std::max(window_extrema[i - 1][kForwardMax], v);
    }
    for (uint64_t i = b1; i-- > b0;) {
      const float v = values[i];
      auto& slot = window_extrema[i];
      slot[kBackwardMin] = i + 1 == b1 ? v : std::min(window_extrema[i + 1][kBackwardMin], v);
      slot[kBackwardMax] = i + 1 == b1 ? v : std::max(window_extrema[i + 1][kBackwardMax], v);
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t a = i >= half ? i - half : 0;
    const uint64_t b = std::min(n - 1, i + half);
    float lo = window_extrema[b][kForwardMin];
    float hi = window_extrema[b][kForwardMax];
    if (a > 0) {
      lo = std::min(window_extrema[a][kBackwardMin], lo);
      hi = std::max(window_extrema[a][kBackwardMax], hi);
    }
    const float range = hi - lo;
    if (range >= kMinRange) normalized[i] = std::clamp((values[i] - lo) / range, 0.0f, 1.0f);
  }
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
