/*
 * Times contrast normalisation of one fixed synthetic profile, with a single normalizer built
 * before the timed loop and reused by every iteration.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "native-core/contrast.h"

namespace {

// One 512-value profile with bars under a slowly varying contrast.
void BM_NormalizeProfile(benchmark::State& state) {
  std::array<float, 512> profile{};
  for (size_t i = 0; i < profile.size(); ++i) {
    // Gain climbs from 0.3 to 0.9, so six-sample runs swing 0.65/0.35 at the start, 0.95/0.05 at
    // the end.
    const float gain = 0.3f + 0.6f * static_cast<float>(i) / 511.0f;
    profile[i] = (i / 6) % 2 == 0 ? 0.5f + 0.5f * gain : 0.5f - 0.5f * gain;
  }
  barcode_research_core::contrast::Normalizer normalizer;
  for (auto _ : state) benchmark::DoNotOptimize(normalizer.normalize(profile));
}
BENCHMARK(BM_NormalizeProfile);

}  // namespace
