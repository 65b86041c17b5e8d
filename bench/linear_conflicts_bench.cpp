#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "multiformat/linear_conflicts.h"

namespace {

using barcode_multiformat::Detection;

// N linear reads along a row of symbols, every fourth one contested by a second text at
// its place: the settle pass over a crowded frame.
void BM_SettleCrowdedRow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Detection> base;
  for (int i = 0; i < n; ++i) {
    Detection d;
    d.format = "Code39";
    d.text = std::to_string(i);
    d.text.insert(0, 1, 'T');
    const float x = 120.0f * static_cast<float>(i);
    d.polygon = {{{x, 0.0f}, {x + 100.0f, 0.0f}, {x + 100.0f, 40.0f}, {x, 40.0f}}};
    d.support = 10;
    base.push_back(d);
    if (i % 4 == 0) {
      d.text += "X";
      d.support = 2;
      base.push_back(d);
    }
  }
  std::vector<Detection> work;
  for (auto _ : state) {
    work = base;
    barcode_multiformat::linear_conflicts::settle(work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_SettleCrowdedRow)->Arg(8)->Arg(64)->Arg(512);

// N EAN-13 reads along a row, each with a UPC-E read of its left half at its place and a
// UPC-E of other digits beside it: the fragment pass over a crowded shelf.
void BM_DropUpcEFragments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Detection> base;
  for (int i = 0; i < n; ++i) {
    std::string digits = std::to_string(100000 + i);
    const float x = 240.0f * static_cast<float>(i);
    Detection whole;
    whole.format = "EAN13";
    whole.text = "4" + digits + "327098";
    whole.polygon = {{{x, 0.0f}, {x + 200.0f, 0.0f}, {x + 200.0f, 40.0f}, {x, 40.0f}}};
    whole.support = 8;
    base.push_back(whole);
    Detection half = whole;
    half.format = "UPCE";
    half.text = "1" + digits + "4";
    half.polygon = {{{x, 0.0f}, {x + 100.0f, 0.0f}, {x + 100.0f, 40.0f}, {x, 40.0f}}};
    base.push_back(half);
    half.text = "0" + std::to_string(200000 + i) + "4";
    base.push_back(half);
  }
  std::vector<Detection> work;
  for (auto _ : state) {
    work = base;
    barcode_multiformat::linear_conflicts::drop_upce_fragments(work);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_DropUpcEFragments)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
