// The four libraries side by side, each loaded with dlopen as a host loads it:
// barcode_scan (EAN-13) and barcode_scan_formats (every format, option word 0) on the same
// cluttered 640 × 480, 1280 × 720 and 1920 × 1080 grey frames, with one upright EAN-13
// (2, 3 and 4 pixels a module) and without. The counter "reads" is the last scan's count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "native-core/ean.h"
#include "support/frames.h"
#include "support/library.h"

namespace {

using bench_support::Library;

struct Build {
  const char* name;
  const char* path;
};
constexpr Build kBuilds[] = {{"very_high", DRAVIK_LIB_VERY_HIGH},
                             {"high", DRAVIK_LIB_HIGH},
                             {"medium", DRAVIK_LIB_MEDIUM},
                             {"low", DRAVIK_LIB_LOW}};

// The frame of one size: clutter, then the symbol (95 modules and 10-module quiet zones,
// bars 60 modules tall, px pixels a module) when asked for, blur and noise.
std::vector<uint8_t> frame(uint32_t w, uint32_t h, bool symbol) {
  bench_support::Lcg rng;
  std::vector<int> v = bench_support::clutter(w, h, rng);
  if (symbol) {
    constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
    const auto modules = barcode_research_core::ean::encode(kDigits);
    const int px = int(h / 240);
    bench_support::paint_centred(v, w, h, 115, 60, px, [&](int, int c) {
      const int m = c - 10;
      return m >= 0 && m < 95 && modules[size_t(m)] > 0.5f ? 25 : 230;
    });
  }
  return bench_support::blur_and_noise(v, w, h, rng);
}

// One scan a round; the library's scanner lives for the whole benchmark.
void scan_loop(benchmark::State& state, const Library& lib, const std::vector<uint8_t>& grey, uint32_t w, uint32_t h,
               bool all_formats) {
  uint64_t scanner = 0;
  if (lib.create(&scanner) != DRAVIK_OK) {
    state.SkipWithError("dravik_create failed");
    return;
  }
  uint64_t reads = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    const uint32_t status = all_formats
                                ? lib.scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0,
                                                   DRAVIK_FORMAT_ALL, &result)
                                : lib.scan(scanner, grey.data(), grey.size(), w, h, 1, w, &result);
    if (status != DRAVIK_OK) {
      state.SkipWithError("scan failed");
      break;
    }
    barcode_info info{};
    lib.result_info(result, &info);
    reads = info.barcode_count;
    lib.result_destroy(result);
  }
  lib.destroy(scanner);
  state.counters["reads"] = double(reads);
}

const bool kRegistered = [] {
  constexpr std::array<std::array<uint32_t, 2>, 3> kSizes{{{640, 480}, {1280, 720}, {1920, 1080}}};
  // Loaded once and kept for the process, as a host keeps them.
  static std::vector<Library> libraries;
  libraries.reserve(std::size(kBuilds));
  for (const Build& build : kBuilds) {
    libraries.emplace_back(build.path);
    const Library& lib = libraries.back();
    if (!lib.loaded()) continue;
    for (const bool all_formats : {false, true}) {
      for (const auto& [w, h] : kSizes) {
        for (const bool symbol : {true, false}) {
          const std::string name = std::string(all_formats ? "BM_ScanFormats/" : "BM_ScanEan13/") + build.name + "/" +
                                   std::to_string(w) + "x" + std::to_string(h) + (symbol ? "/symbol" : "/blank");
          benchmark::RegisterBenchmark(name.c_str(),
                                       [&lib, w = w, h = h, symbol, all_formats](benchmark::State& state) {
                                         const std::vector<uint8_t> grey = frame(w, h, symbol);
                                         scan_loop(state, lib, grey, w, h, all_formats);
                                       })
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  return true;
}();

}  // namespace
