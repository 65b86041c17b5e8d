// Speed of the linear symbology readers: whole-symbol reads, rejection at every start of a
// line without symbols, and the one-time DataBar table builds.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "multiformat/databar.h"
#include "multiformat/expanded.h"
#include "multiformat/linear/codabar.h"
#include "multiformat/linear/code128.h"
#include "multiformat/linear/code39.h"
#include "multiformat/linear/code93.h"
#include "multiformat/linear/itf.h"

namespace lin = barcode_multiformat::linear;
namespace db = barcode_multiformat::databar;
namespace ex = barcode_multiformat::expanded;

namespace {

constexpr float kPx = 2.0f;

// A Code 128 line: margin, START B, `n` characters, check character, stop, margin.
std::vector<float> code128_line(size_t n) {
  std::vector<uint64_t> values = {104};
  // Values run from 33 to 82, which set B reads as 'A' to 'r', so no shift or function code gets
  // in.
  for (size_t i = 0; i < n; ++i) values.push_back(33 + i % 50);
  // The start value counts once and character i counts i times. For n = 2 the sum is 104 + 33 + 2
  // × 34 = 205, and the check value is 205 % 103 = 102. It is appended after the loop so that it
  // does not weigh itself.
  uint64_t sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += i * values[i];
  values.push_back(sum % 103);
  // The margin takes index 0, so light runs have even indices and dark runs odd ones. Each six-run
  // character keeps that parity.
  std::vector<float> runs = {10 * kPx};
  for (uint64_t v : values) {
    for (uint8_t k : lin::C128_PATTERNS[v]) runs.push_back(k * kPx);
  }
  // The stop has seven runs and ends on a bar, which leaves the closing margin on a light index.
  for (int k : {2, 3, 3, 1, 1, 1, 2}) runs.push_back(k * kPx);
  runs.push_back(10 * kPx);
  return runs;
}

// Run widths of a line with no symbol: 1 to 4 modules at random.
std::vector<float> noise_line(size_t n) {
  std::mt19937 rng(7);
  // Widths are continuous, from 2 up to 8 pixels, and so seldom fall on whole modules.
  std::uniform_real_distribution<float> width(1.0f * kPx, 4.0f * kPx);
  std::vector<float> runs(n);
  for (float& w : runs) w = width(rng);
  return runs;
}

void BM_Code128Read20(benchmark::State& state) {
  const std::vector<float> runs = code128_line(20);
  bool truncated = false;
  // Start 1 is the first bar, just after the margin.
  for (auto _ : state) benchmark::DoNotOptimize(lin::read_code128(runs, 1, true, truncated));
}
BENCHMARK(BM_Code128Read20);

// Every reader at every dark run of a 1000-run line without symbols.
void BM_AllReadersRejectLine1000(benchmark::State& state) {
  const std::vector<float> runs = noise_line(1000);
  bool truncated = false;
  for (auto _ : state) {
    // Stepping by two from index 1 visits only the dark runs, 500 starts in a line of 1000.
    for (size_t s = 1; s < runs.size(); s += 2) {
      benchmark::DoNotOptimize(lin::read_code128(runs, s, true, truncated));
      benchmark::DoNotOptimize(lin::read_code39(runs, s, truncated));
      benchmark::DoNotOptimize(lin::read_code93(runs, s, true, truncated));
      benchmark::DoNotOptimize(ex::decode(runs, s));
      benchmark::DoNotOptimize(db::decode(runs, s));
      benchmark::DoNotOptimize(lin::read_itf(runs, s, truncated));
      benchmark::DoNotOptimize(lin::read_codabar(runs, s, truncated));
    }
  }
  // An item is one start tried by all seven readers, not one reader call.
  state.SetItemsProcessed(state.iterations() * int64_t(runs.size() / 2));
}
BENCHMARK(BM_AllReadersRejectLine1000);

void BM_DataBarTablesBuild(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop so that each round starts with empty tables and pays for their
    // allocation.
    std::vector<db::Entry> outside, inside;
    db::build_entries(db::OUTSIDE_GROUPS, db::kOutsideValues, db::ValueOrder::OddMajor, false, outside);
    db::build_entries(db::INSIDE_GROUPS, db::kInsideValues, db::ValueOrder::EvenMajor, true, inside);
    benchmark::DoNotOptimize(outside.data());
    benchmark::DoNotOptimize(inside.data());
  }
}
BENCHMARK(BM_DataBarTablesBuild);

void BM_ExpandedTableBuild(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<db::Entry> table;
    db::build_entries(ex::GROUPS, ex::kCharacterValues, db::ValueOrder::OddMajor, true, table);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_ExpandedTableBuild);

void BM_CharacterLookup(benchmark::State& state) {
  // The entry is fetched before the loop, so reaching the table is not timed.
  const db::Entry& e = (*ex::table::TABLE)[1234];
  std::vector<float> w;
  // Every run is 0.3 pixels too wide, 2.3 for one module and 8.3 for four, so the lookup gets no
  // exact multiples.
  for (uint8_t k : e.widths) w.push_back(k * kPx + 0.3f);
  for (auto _ : state) benchmark::DoNotOptimize(ex::character(w));
}
BENCHMARK(BM_CharacterLookup);

}  // namespace
