// QR Code detection: barcode_scan_formats with the QR mask (effort 3) on camera-sized
// frames holding one v2, v10 or v25 symbol at 3 pixels a module, or clutter only; the
// detector itself on frames of 80 finder-like patterns, of 40 isolated ones, and of a
// bent version 10 symbol; and the QR scan of the formats pass (effort 3, both passes)
// over each group of the golden corpus, median and 90th percentile per image.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/binarization.h"
#include "multiformat/qr_detect/driver.h"
#include "multiformat/scan.h"
#include "support/frames.h"
#include "support/golden_corpus.h"
#include "support/timing.h"

namespace {

namespace bs = bench_support;

constexpr uint32_t kQrMask = 1u << 9;
constexpr int kPx = 3;
constexpr int kQuiet = 4;

// The module matrix of a QR symbol of a version, from libzint (loaded at run time).
std::optional<std::vector<std::vector<uint8_t>>> encode(int version) {
  auto s = bs::encode(BARCODE_QRCODE, "QR BENCHMARK " + std::to_string(version), [&](zint_symbol& z) {
    z.option_1 = 2;
    z.option_2 = version;
  });
  if (!s) return std::nullopt;
  return std::move(s->dark);
}

// A cluttered grey frame with the modules (if any) at its centre, `px` pixels a module,
// box-blurred and noised; with `bend` ≠ 0 the rows are displaced by bend · tent(column),
// the tent 0 at the finder centres and 1 half-way between them.
std::vector<uint8_t> frame(const std::vector<std::vector<uint8_t>>& m, uint32_t w, uint32_t h, int px = kPx,
                           double bend = 0.0) {
  bs::Lcg rng;
  std::vector<int> v = bs::clutter(w, h, rng);
  const int n = int(m.size());
  const int side = (n + 2 * kQuiet) * px;
  const int ox = (int(w) - side) / 2, oy = (int(h) - side) / 2;
  for (int y = 0; n > 0 && y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double u = (x + 0.5) / px - kQuiet;
      const double t = (u - 3.5) / (n - 7);
      const double tent = t < 0.5 ? 2 * t : 2 * (1 - t);
      const double row = (y + 0.5) / px - kQuiet - bend * tent;
      const int r = int(std::floor(row)), c = int(std::floor(u));
      const bool dark = r >= 0 && c >= 0 && r < n && c < n && m[r][c];
      v[size_t(oy + y) * w + size_t(ox + x)] = dark ? 25 : 230;
    }
  return bs::blur_and_noise(v, w, h, rng);
}

void scan_formats(benchmark::State& state, int version, uint32_t w, uint32_t h) {
  std::vector<std::vector<uint8_t>> modules;
  if (version > 0) {
    const auto encoded = encode(version);
    if (!encoded) {
      state.SkipWithError("libzint not available");
      return;
    }
    modules = *encoded;
  }
  bs::scan_formats_loop(state, frame(modules, w, h), w, h, kQrMask);
}

// 80 finder patterns of 3-pixel modules on a light 1280 × 720 frame: every triple is
// formed and most pass the geometric tests, so the attempt cap bounds the work.
void finder_field(benchmark::State& state) {
  constexpr uint32_t w = 1280, h = 720;
  std::vector<uint8_t> grey(size_t(w) * h, 230);
  for (int k = 0; k < 80; ++k) {
    const int x0 = 30 + (k % 10) * 120, y0 = 30 + (k / 10) * 85;
    for (int j = 0; j < 21; ++j)
      for (int i = 0; i < 21; ++i) {
        const bool dark = std::max(std::abs(i / 3 - 3), std::abs(j / 3 - 3)) != 2;
        grey[size_t(y0 + j) * w + size_t(x0 + i)] = dark ? 25 : 230;
      }
  }
  uint64_t attempts = 0, limited = 0;
  for (auto _ : state) {
    barcode_multiformat::binarization::Images images(grey, w, h);
    barcode_multiformat::regions::Regions regions;
    barcode_multiformat::qr_detect::DriverStats stats;
    const auto found = barcode_multiformat::qr_detect::detect(w, h, regions, images, 1, true, &stats);
    attempts = stats.attempts;
    limited = found.limited;
  }
  state.counters["attempts"] = double(attempts);
  state.counters["limited"] = double(limited);
}

// 40 isolated finder patterns (no triple fits) on a 1280 × 720 frame: the one- and
// two-finder recoveries run into their caps.
void isolated_finders(benchmark::State& state) {
  constexpr uint32_t w = 1280, h = 720;
  std::vector<uint8_t> grey(size_t(w) * h, 230);
  for (int k = 0; k < 40; ++k) {
    const int x0 = 40 + (k % 8) * 150, y0 = 40 + (k / 8) * 135;
    for (int j = 0; j < 28; ++j)
      for (int i = 0; i < 28; ++i) {
        const bool dark = std::max(std::abs(i / 4 - 3), std::abs(j / 4 - 3)) != 2;
        grey[size_t(y0 + j) * w + size_t(x0 + i)] = dark ? 25 : 230;
      }
  }
  uint64_t limited = 0;
  for (auto _ : state) {
    barcode_multiformat::binarization::Images images(grey, w, h);
    barcode_multiformat::regions::Regions regions;
    const auto found = barcode_multiformat::qr_detect::detect(w, h, regions, images, 1, true, nullptr);
    limited = found.limited || regions.limited;
  }
  state.counters["limited"] = double(limited);
}

// A version 10 symbol at 4 px a module bent by a tent of 3 modules along its rows, on a
// cluttered 640 × 480 frame, detected at effort 3: read only by the bent attempt.
void bent_v10(benchmark::State& state) {
  constexpr uint32_t w = 640, h = 480;
  const auto encoded = encode(10);
  if (!encoded) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = frame(*encoded, w, h, 4, 3.0);
  uint64_t reads = 0, bent_reads = 0;
  for (auto _ : state) {
    barcode_multiformat::binarization::Images images(grey, w, h);
    barcode_multiformat::regions::Regions regions;
    barcode_multiformat::qr_detect::DriverStats stats;
    const auto found = barcode_multiformat::qr_detect::detect(w, h, regions, images, 1, true, &stats);
    reads = found.detections.size();
    bent_reads = stats.bends.reads;
  }
  state.counters["reads"] = double(reads);
  state.counters["bent_reads"] = double(bent_reads);
}

using bench_support::per_image_medians;
using bench_support::percentile;
using bench_support::thread_ms;

// The QR scan of one corpus group: each iteration scans every image once with the QR
// mask at effort 3 (the formats pass's QR effort); counters are per-image medians of the
// thread CPU time (median and 90th percentile over the images) and the reads.
void corpus_group(benchmark::State& state, const std::string& group) {
  namespace golden = dravik_test::golden;
  const auto images = golden::images(group, golden::photos_dir());
  if (images.empty()) {
    state.SkipWithError("no images (photos absent?)");
    return;
  }
  std::vector<std::vector<double>> times(images.size());
  uint64_t reads = 0;
  for (auto _ : state) {
    reads = 0;
    for (size_t i = 0; i < images.size(); ++i) {
      const auto& image = images[i];
      const double t0 = thread_ms();
      const auto scan = barcode_multiformat::scan(image.grey, image.width, image.height, kQrMask, 3);
      times[i].push_back(thread_ms() - t0);
      reads += scan.barcodes.size();
    }
  }
  const std::vector<double> per_image = per_image_medians(times);
  state.counters["median_ms"] = percentile(per_image, 0.5);
  state.counters["p90_ms"] = percentile(per_image, 0.9);
  state.counters["reads"] = static_cast<double>(reads);
}

void register_all() {
  for (int version : {0, 2, 10, 25}) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
      char name[64];
      if (version > 0) std::snprintf(name, sizeof name, "ScanFormatsQr/v%d/%ux%u", version, w, h);
      else std::snprintf(name, sizeof name, "ScanFormatsQr/clutter/%ux%u", w, h);
      benchmark::RegisterBenchmark(name, [version, w, h](benchmark::State& st) {
        scan_formats(st, version, w, h);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("DetectWithRecovery/80_finders/1280x720", finder_field)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DetectWithRecovery/40_isolated_finders/1280x720", isolated_finders)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DetectWithRecovery/bent_v10/640x480", bent_v10)->Unit(benchmark::kMillisecond);
  for (const std::string& group : dravik_test::golden::groups()) {
    benchmark::RegisterBenchmark(("QrCorpus/" + group).c_str(),
                                 [group](benchmark::State& st) { corpus_group(st, group); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
