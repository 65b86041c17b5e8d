// Time of the region session calls on a 1280x720 frame with one EAN-13: the localization
// into a proposal document, and the region scan of its proposals into the frame report.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dravik_stages.h"
#include "native-core/ean.h"

namespace bc = barcode_research_core;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
constexpr uint64_t kWidth = 1280, kHeight = 720;

// A grey frame with one symbol at 3 pixels per module, bars 180 pixels tall, edges
// area-averaged, light noise.
std::vector<uint8_t> frame() {
  // The 95 modules take 285 pixels, so the bars run from 497.5 to 782.5, centred on x = 640. Both
  // edges fall inside a pixel, which makes the averaging below produce grey edge pixels.
  const double x0 = 497.5, module = 3.0, y0 = 270.0, y1 = 450.0;
  const auto modules = bc::ean::encode(kDigits);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (uint64_t y = 0; y < kHeight; ++y) {
    for (uint64_t x = 0; x < kWidth; ++x) {
      double d = 0.0;
      if (double(y) >= y0 && double(y) < y1) {
        for (int k = 0; k < 8; ++k) {
          // Eight sample points spread across the pixel. In pixel 497 only the last four lie past
          // x0, so the dark first module gives d = 0.5 and a mean grey of 127.5.
          const double u = (double(x) + (k + 0.5) / 8.0 - x0) / module;
          if (u >= 0.0 && u < 95.0) d += modules[size_t(u)] / 8.0;
        }
      }
      // The clamp comes before the narrowing cast, so that a noisy value outside 0 to 255 cannot
      // wrap.
      pixels[y * kWidth + x] = uint8_t(std::clamp(std::lround(225.0 - 195.0 * d + noise(rng)), 0L, 255L));
    }
  }
  return pixels;
}

// A session prepared with the frame.
uint32_t session() {
  // The caller owns the returned id and ends it with regions_destroy. The session is given the
  // frame's size before its input pointer is fetched, and the copy then fills width times height
  // bytes.
  const uint32_t id = regions_new();
  const std::vector<uint8_t> pixels = frame();
  regions_prepare(id, kWidth, kHeight, 1, kWidth);
  std::memcpy(regions_input_ptr(id), pixels.data(), pixels.size());
  return id;
}

std::string output(uint32_t id) {
  // The explicit length means that no terminator is needed. The string is a copy of whatever the
  // latest call left as output: proposals after localization, the report after a scan.
  return std::string(reinterpret_cast<const char*>(regions_output_ptr(id)), regions_output_len(id));
}

void BM_RegionsLocalize(benchmark::State& state) {
  const uint32_t id = session();
  for (auto _ : state) {
    benchmark::DoNotOptimize(regions_localize(id, 1));
  }
  state.counters["proposals"] = double(nlohmann::json::parse(output(id))["proposals"].size());
  regions_destroy(id);
}
BENCHMARK(BM_RegionsLocalize)->Unit(benchmark::kMillisecond);

void BM_RegionsScan(benchmark::State& state) {
  const uint32_t id = session();
  // Localization runs once, outside the timed loop, and only a return of 0 counts as success.
  if (regions_localize(id, 1) != 0) {
    state.SkipWithError("localization failed");
    return;
  }
  const auto proposals = nlohmann::json::parse(output(id))["proposals"];
  // With at most 64 quads of eight doubles, the last index written below is 511.
  const size_t n = std::min<size_t>(proposals.size(), 64);
  double* quads = regions_quads_ptr(id);
  for (size_t k = 0; k < n; ++k)
    for (size_t c = 0; c < 4; ++c) {
      // Corners are stored as x, y pairs: corner 2 of quad 1 goes to indices 12 and 13.
      quads[8 * k + 2 * c] = proposals[k]["polygon"][c][0].get<double>();
      quads[8 * k + 2 * c + 1] = proposals[k]["polygon"][c][1].get<double>();
    }
  for (auto _ : state) {
    benchmark::DoNotOptimize(regions_scan(id, n, 15, 512, 8192, 200000, 2000000, 1024));
  }
  const auto report = nlohmann::json::parse(output(id));
  state.counters["quads"] = double(n);
  state.counters["barcodes"] = double(report["barcodes"].size());
  regions_destroy(id);
}
BENCHMARK(BM_RegionsScan)->Unit(benchmark::kMillisecond);

}  // namespace
