// multi_scan at effort 3 with every linear symbology on noise frames of one to three
// pixels across and millions of pixels long: nearly every scan line of such a frame is too
// short to read, so the time is what the lines cost before they are dropped, plus the few
// long lines along the frame. A first, untimed scan warms the session (its work lists are
// then reused), as a host scanning frame after frame sees it. Arguments: width, height.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "include/dravik_stages.h"

namespace {

constexpr uint32_t kAllLinear = 0x61FF;

void BM_ExtremeShape(benchmark::State& state) {
  const auto width = static_cast<uint64_t>(state.range(0));
  const auto height = static_cast<uint64_t>(state.range(1));
  MultiSession* session = multi_new();
  if (session == nullptr || multi_prepare(session, width, height) != 0) {
    state.SkipWithError("session refused the size");
    multi_free(session);
    return;
  }
  std::mt19937 rng(7);
  uint8_t* input = multi_input(session);
  for (uint64_t i = 0; i < width * height; ++i) input[i] = static_cast<uint8_t>(rng());
  multi_scan(session, kAllLinear, 3);
  for (auto _ : state) benchmark::DoNotOptimize(multi_scan(session, kAllLinear, 3));
  state.counters["pixels"] = static_cast<double>(width * height);
  state.counters["output_bytes"] = static_cast<double>(multi_output_len(session));
  multi_free(session);
}

BENCHMARK(BM_ExtremeShape)
    ->Args({1, 33'554'432})
    ->Args({33'554'432, 1})
    ->Args({3, 11'184'810})
    ->Args({11'184'810, 3})
    ->Args({2, 4'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
