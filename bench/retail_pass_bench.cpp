// The retail pass through barcode_scan_formats (formats 1, option word 0) on 640x480,
// 1280x720 and 1920x1080 frames with one EAN-13 or none, with the shares of its stages
// (localization, region scan, merging) timed separately on the same frame; and the read
// rate of one EAN-13 per degradation (scale, rotation, blur, noise) over a set of frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/dravik.h"
#include "native-core/ean.h"
#include "scanner/detail.h"
#include "scanner/acceptance/linear_duplicates.h"
#include "scanner/retail_pass.h"

namespace bc = barcode_research_core;

namespace {

constexpr std::array<uint8_t, 13> kDigits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
constexpr const char* kText = "4006381333931";

struct Degradation {
  double px_per_module = 3.0;
  double degrees = 0.0;
  double blur_modules = 0.0;  // Gaussian sigma in modules
  double noise = 0.0;         // grey levels
};

// A grey frame on a smooth textured background (overlapping soft blobs and fine grain),
// with one EAN-13 (95 modules, bars 60 modules tall, quiet zones) centred at (cx, cy).
std::vector<uint8_t> frame(uint32_t w, uint32_t h, bool symbol, const Degradation& d, double cx, double cy,
                           uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::vector<float> canvas(size_t(w) * h, 185.0f);
  for (int b = 0; b < 40; ++b) {
    const double bx = uni(rng) * w, by = uni(rng) * h, r = 20.0 + uni(rng) * 120.0, a = (uni(rng) - 0.5) * 70.0;
    const int x0 = std::max(0, int(bx - 2 * r)), x1 = std::min(int(w), int(bx + 2 * r));
    const int y0 = std::max(0, int(by - 2 * r)), y1 = std::min(int(h), int(by + 2 * r));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double q = ((x - bx) * (x - bx) + (y - by) * (y - by)) / (r * r);
        canvas[size_t(y) * w + x] += float(a * std::exp(-q));
      }
  }
  if (symbol) {
    const auto modules = bc::ean::encode(kDigits);
    const double m = d.px_per_module, t = d.degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double half_w = (95.0 + 20.0) * m / 2.0, half_h = 60.0 * m / 2.0;
    const double reach = std::hypot(half_w, half_h) + 2.0;
    for (int y = std::max(0, int(cy - reach)); y < std::min(int(h), int(cy + reach)); ++y)
      for (int x = std::max(0, int(cx - reach)); x < std::min(int(w), int(cx + reach)); ++x) {
        double dark = 0.0;
        int inside = 0;
        for (int k = 0; k < 16; ++k) {
          const double px = x + (k % 4 + 0.5) / 4.0 - cx, py = y + (k / 4 + 0.5) / 4.0 - cy;
          const double u = (c * px + s * py) / m + 47.5, v = (-s * px + c * py) / m;
          if (u < -10.0 || u >= 105.0 || std::fabs(v) >= 30.0) continue;
          ++inside;
          if (u >= 0.0 && u < 95.0 && modules[size_t(u)]) dark += 1.0;
        }
        if (inside == 16) canvas[size_t(y) * w + x] = float(230.0 - 205.0 * dark / 16.0);
      }
  }
  const double sigma = d.blur_modules * d.px_per_module;
  if (sigma > 0.0) {
    const int r = int(std::ceil(3.0 * sigma));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0.0f;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k) v /= sum;
    std::vector<float> tmp(canvas.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (int i = -r; i <= r; ++i) acc += k[size_t(i + r)] * canvas[size_t(y) * w + std::clamp<int>(int(x) + i, 0, int(w) - 1)];
        tmp[size_t(y) * w + x] = acc;
      }
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (int i = -r; i <= r; ++i) acc += k[size_t(i + r)] * tmp[size_t(std::clamp<int>(int(y) + i, 0, int(h) - 1)) * w + x];
        canvas[size_t(y) * w + x] = acc;
      }
  }
  std::normal_distribution<double> grain(0.0, 1.0);
  std::vector<uint8_t> out(canvas.size());
  for (size_t i = 0; i < canvas.size(); ++i)
    out[i] = uint8_t(std::clamp(std::lround(canvas[i] + d.noise * grain(rng)), 0L, 255L));
  return out;
}

struct Host {
  uint64_t scanner = 0;
  Host() { dravik_create(&scanner); }
  ~Host() { dravik_destroy(scanner); }

  // The reads of one scan (formats 1, option word 0) as (format, text) pairs.
  std::vector<std::string> texts(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h) {
    uint64_t result = 0;
    if (barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, 1, &result) != 0) return {};
    std::string json(1 << 20, '\0');
    std::vector<std::string> out;
    if (barcode_result_copy_json(result, json.data(), json.size()) == 0) {
      auto doc = nlohmann::json::parse(json.c_str(), nullptr, false);
      if (!doc.is_discarded())
        for (const auto& b : doc["scan"]["barcodes"]) out.push_back(b["text"].get<std::string>());
    }
    barcode_result_destroy(result);
    return out;
  }
};

// Milliseconds of this thread's CPU time: the machine may be shared, and the pass runs
// on the caller's thread alone.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// The stages of the pass as it runs them, each timed: localization, the region scan
// (window list, retry mask and scan) and the fragment merge.
struct StageTimes {
  double localization = 0.0;
  double region_scan = 0.0;
  double merging = 0.0;
};

void run_stages(dravik::Scanner& scanner, const std::vector<uint8_t>& grey, uint32_t w, uint32_t h,
                StageTimes& times) {
  const auto view = *bc::sampling::ImageView::create(grey.data(), grey.size(), w, h, 1, w);
  const dravik::Image image{grey.data(), grey.size(), w, h, 1, w};
  double t0 = cpu_ms();
  auto localization = dravik::retail::localize(view, scanner.stripes);
  times.localization += cpu_ms() - t0;
  if (!localization) return;
  t0 = cpu_ms();
  std::vector<bc::Quad> quads;
  for (const auto& p : localization->proposals) quads.push_back(p.corners);
  quads.push_back(dravik::full_frame_window(w, h));
  const uint64_t mask = dravik::detail::retry_mask(view, localization->proposals);
  auto scan = scanner.primary.scan(view, quads, dravik::retail::scan_options(mask, false));
  times.region_scan += cpu_ms() - t0;
  if (!scan) return;
  t0 = cpu_ms();
  std::vector<dravik::acceptance::Read> reads;
  for (size_t i = 0; i < scan.value().frame.barcodes.size(); ++i)
    reads.push_back(dravik::acceptance::retail_read(scan.value().frame.barcodes[i], i));
  benchmark::DoNotOptimize(dravik::acceptance::merge_fragments(std::move(reads), image));
  times.merging += cpu_ms() - t0;
}

// barcode_scan_formats on one frame. scan_ms is CPU milliseconds per scan; the shares
// are the stages' CPU time, run one by one on a scanner of their own between the timed
// scans (so that both see the same machine load), over the scan's.
void BM_ScanFormats(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const bool symbol = state.range(2) != 0;
  const auto grey = frame(w, h, symbol, {}, w / 2.0, h / 2.0, 3);
  uint64_t scanner = 0;
  dravik_create(&scanner);
  dravik::Scanner stages;
  StageTimes warm, times;
  run_stages(stages, grey, w, h, warm);
  size_t reads = 0;
  double total_ms = 0.0;
  for (auto _ : state) {
    const double t0 = cpu_ms();
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, 1, &result);
    total_ms += cpu_ms() - t0;
    state.PauseTiming();
    barcode_info info{};
    barcode_result_info(result, &info);
    reads = info.barcode_count;
    barcode_result_destroy(result);
    run_stages(stages, grey, w, h, times);
    state.ResumeTiming();
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(reads);
  state.counters["scan_ms"] = total_ms / double(state.iterations());
  state.counters["localization_share"] = times.localization / total_ms;
  state.counters["region_scan_share"] = times.region_scan / total_ms;
  state.counters["merging_share"] = times.merging / total_ms;
}
BENCHMARK(BM_ScanFormats)
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);

// Read rate of one EAN-13 in 1280x720 frames per degradation: the share of frames whose
// scan returns exactly the one true read, over 12 placements (offsets, angle jitter of
// ±2°, seeds). Each range is one degradation of the table below.
const Degradation kDegradations[] = {
    {1.5, 0, 0.2, 2}, {2.0, 0, 0.2, 2}, {3.0, 0, 0.2, 2}, {4.0, 0, 0.2, 2},     // scale
    {3.0, 15, 0.2, 2}, {3.0, 45, 0.2, 2}, {3.0, 90, 0.2, 2},                    // rotation
    {3.0, 0, 0.4, 2}, {3.0, 0, 0.6, 2}, {3.0, 0, 0.8, 2}, {3.0, 0, 1.0, 2},     // blur
    {3.0, 0, 0.2, 4}, {3.0, 0, 0.2, 8}, {3.0, 0, 0.2, 16}, {3.0, 0, 0.2, 32},   // noise
    {2.0, 45, 0.4, 4}, {2.0, 45, 0.6, 8},                                        // combined
};

void BM_ReadRate(benchmark::State& state) {
  Degradation d = kDegradations[state.range(0)];
  Host host;
  int good = 0, frames = 0, false_reads = 0;
  for (auto _ : state) {
    good = frames = false_reads = 0;
    for (uint32_t k = 0; k < 12; ++k) {
      Degradation jittered = d;
      jittered.degrees += double(int(k % 5) - 2);
      const double cx = 640.0 + double(int(k * 37 % 200) - 100), cy = 360.0 + double(int(k * 53 % 120) - 60);
      const auto grey = frame(1280, 720, true, jittered, cx, cy, 100 + k);
      const auto texts = host.texts(grey, 1280, 720);
      ++frames;
      good += texts.size() == 1 && texts[0] == kText;
      for (const auto& t : texts) false_reads += t != kText;
    }
  }
  state.SetLabel("ppm " + std::to_string(d.px_per_module).substr(0, 3) + " deg " + std::to_string(int(d.degrees)) +
                 " blur " + std::to_string(d.blur_modules).substr(0, 3) + " noise " + std::to_string(int(d.noise)));
  state.counters["read_rate"] = double(good) / double(frames);
  state.counters["false_reads"] = double(false_reads);
}
BENCHMARK(BM_ReadRate)->DenseRange(0, int(std::size(kDegradations)) - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
