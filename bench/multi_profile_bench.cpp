// Time per profile of the multi-profile decoding chain and of its stages, on 512-value
// profiles of one EAN-13 symbol (clean, and blurred and noisy with thin bars).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "native-core/ean.h"
#include "native-core/extrema_runs.h"
#include "native-core/local_signal.h"
#include "native-core/multi_profile.h"
#include "native-core/transition.h"

namespace bc = barcode_research_core;
namespace mp = bc::multi_profile;

namespace {

// A profile of the symbol at 4 samples per module, blurred by sigma modules, bars grown
// by ink modules on each side, with Gaussian noise.
std::vector<float> profile(double sigma, double ink, double noise) {
  // Digits of the coded number, with the last one as the check digit. encode turns them into the
  // symbol's 95 modules, read below as dark from 0.5 upwards.
  const std::array<uint8_t, 13> digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  const auto modules = bc::ean::encode(digits);
  // u is a position in modules from the symbol's left edge. With ink 0 only module floor(u) is
  // tested. Indexes outside 0 to 94 count as light, which gives the profile its margins.
  const auto darkness = [&](double u) {
    for (long m = long(std::floor(u - ink)); m <= long(std::floor(u + ink)); ++m) {
      if (m < 0 || m >= 95 || modules[m] < 0.5f) continue;
      if (u >= m - ink && u < m + 1 + ink) return 1.0;
    }
    return 0.0;
  };
  // The fixed seed gives the same noise on each run, so timings of the degraded profile stay
  // comparable.
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> v(512);
  for (size_t i = 0; i < v.size(); ++i) {
    // Sample 66 is where module 0 starts. The 95 modules take 380 samples, up to sample 446, which
    // leaves 66 light samples on either side of the symbol.
    const double u = (i + 0.5 - 66.0) / 4.0;
    double acc = 0.0;
    double weights = 0.0;
    // The blur is a weighted mean of 65 points out to four sigma: for sigma 0.3 they lie 0.0375
    // modules apart and reach 1.2 modules. With sigma 0 all points fall on u with weight 1, so the
    // same loop works without dividing by zero.
    for (int s = -32; s <= 32; ++s) {
      const double t = sigma > 0 ? s * 4.0 * sigma / 32.0 : 0.0;
      const double w = sigma > 0 ? std::exp(-0.5 * t * t / (sigma * sigma)) : 1.0;
      acc += w * darkness(u + t);
      weights += w;
    }
    // Dark is the high value here: before noise a light sample is 0.05 and a fully dark one 0.95.
    // The clamp keeps noisy samples within 0 to 1.
    v[i] = float(std::clamp(0.05 + 0.9 * acc / weights + noise * gauss(rng), 0.0, 1.0));
  }
  return v;
}

// Buffers kept between calls of chain, so that repeated calls can reuse their storage.
struct Scratch {
  std::vector<mp::Run> runs;
  bc::transition::ClusterScratch cluster;
  bc::local_signal::Scratch local;
};

// What one collected profile goes through: integer runs in short and normal mode with
// bias, clustered-run repair, local signal with extrema, and the short pass over the
// prepared runs.
mp::Reads chain(std::span<const float> v, Scratch& s) {
  mp::sample_runs(v, 64, s.runs);
  // Taken only after sample_runs has filled the vector, since a span made earlier would dangle if
  // the vector grew.
  const std::span<const mp::Run> runs(s.runs);
  // The short reads are set aside and merged last, after all the reads gathered in main.
  mp::Reads shorts = bc::transition::merge_reads(mp::decode_positions_mode(runs, 64, false, true),
                                                 mp::decode_positions_mode(runs, 64, true, true), 64);
  mp::Reads main = mp::decode_positions_mode(runs, 64, false, false);
  // The repair is given the reads main holds so far, so it has to follow the first normal pass.
  auto clustered = bc::transition::decode_clustered_runs(v, 64, main, runs, s.cluster);
  main = bc::transition::merge_reads(std::move(main), std::move(clustered.reads), 64);
  main = bc::transition::merge_reads(std::move(main), mp::decode_positions_mode(runs, 64, true, false), 64);
  mp::Reads local = bc::local_signal::decode_reusing_validated(v, 64, true, s.local);
  // Uses the runs that the local signal call above left in s.local, so these two calls must keep
  // their order.
  mp::Reads prepared_short = mp::decode_prepared_short(s.local.prepared, 64, true);
  main = bc::transition::merge_reads(std::move(main), std::move(local), 64);
  main = bc::transition::merge_reads(std::move(main), std::move(prepared_short), 64);
  return bc::transition::merge_reads(std::move(main), std::move(shorts), 64);
}

// Both profiles are built once, on the first call, and live until the program ends, so the
// returned references stay valid. The callers fetch them before their timed loops.
const std::vector<float>& fixture(int which) {
  static const std::vector<float> clean = profile(0.3, 0.0, 0.0);
  static const std::vector<float> degraded = profile(0.3, -0.2, 0.01);
  return which == 0 ? clean : degraded;
}

void BM_Chain(benchmark::State& state) {
  const std::vector<float>& v = fixture(int(state.range(0)));
  Scratch s;
  // One untimed call checks that the chain finds exactly one window and also warms the scratch
  // buffers. After SkipWithError the timed loop does not run.
  if (chain(v, s).windows.size() != 1) state.SkipWithError("the chain does not read the fixture");
  for (auto _ : state) benchmark::DoNotOptimize(chain(v, s));
  state.SetLabel(state.range(0) == 0 ? "clean" : "blur, ink spread -0.2, noise");
}
BENCHMARK(BM_Chain)->Arg(0)->Arg(1);

void BM_DecodePositionsMode(benchmark::State& state) {
  const std::vector<float>& v = fixture(int(state.range(0)));
  std::vector<mp::Run> runs;
  mp::sample_runs(v, 64, runs);
  // The runs are sampled before the loop, so only the decoding is timed.
  for (auto _ : state) benchmark::DoNotOptimize(mp::decode_positions_mode(std::span<const mp::Run>(runs), 64, false, false));
}
BENCHMARK(BM_DecodePositionsMode)->Arg(0)->Arg(1);

void BM_LocalSignal(benchmark::State& state) {
  const std::vector<float>& v = fixture(int(state.range(0)));
  bc::local_signal::Scratch s;
  for (auto _ : state) benchmark::DoNotOptimize(bc::local_signal::decode_reusing_validated(v, 64, true, s));
}
BENCHMARK(BM_LocalSignal)->Arg(0)->Arg(1);

void BM_Extrema(benchmark::State& state) {
  const std::vector<float>& v = fixture(int(state.range(0)));
  bc::local_signal::Scratch s;
  // Runs on a scratch of its own, with no local signal pass before it, so the extrema stage is
  // timed alone.
  for (auto _ : state) benchmark::DoNotOptimize(mp::extrema_runs::decode_extrema_validated(v, 64, true, s));
}
BENCHMARK(BM_Extrema)->Arg(0)->Arg(1);

}  // namespace
