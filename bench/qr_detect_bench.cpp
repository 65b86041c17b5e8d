// QR Code detection: barcode_scan_formats with the QR mask (effort 3) on camera-sized
// frames holding one v2, v10 or v25 symbol at 3 pixels a module, or clutter only; and
// the detector itself on frames of 80 finder-like patterns, of 40 isolated ones, and of a
// bent version 10 symbol.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "multiformat/binarization.h"
#include "multiformat/qr_detect/driver.h"

namespace {

constexpr uint32_t kQrMask = 1u << 9;
constexpr int kPx = 3;
constexpr int kQuiet = 4;

// The module matrix of a QR symbol of a version, from libzint (loaded at run time).
std::optional<std::vector<std::vector<uint8_t>>> encode(int version) {
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  z->symbology = BARCODE_QRCODE;
  z->option_1 = 2;
  z->option_2 = version;
  const std::string data = "QR BENCHMARK " + std::to_string(version);
  std::optional<std::vector<std::vector<uint8_t>>> out;
  if (encode(z, reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) < ZINT_ERROR) {
    out.emplace();
    for (int r = 0; r < z->rows; ++r) {
      std::vector<uint8_t> row(z->width);
      for (int c = 0; c < z->width; ++c) row[c] = (z->encoded_data[r][c >> 3] >> (c & 7)) & 1;
      out->push_back(row);
    }
  }
  destroy(z);
  return out;
}

// A cluttered grey frame with the modules (if any) at its centre, `px` pixels a module,
// box-blurred and noised; with `bend` ≠ 0 the rows are displaced by bend · tent(column),
// the tent 0 at the finder centres and 1 half-way between them.
std::vector<uint8_t> frame(const std::vector<std::vector<uint8_t>>& m, uint32_t w, uint32_t h, int px = kPx,
                           double bend = 0.0) {
  std::vector<int> v(size_t(w) * h, 190);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 60; ++k) {
    const uint32_t x0 = next() % w, y0 = next() % h, rw = 5 + next() % 60, rh = 5 + next() % 60;
    const int grey = 60 + int(next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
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
  std::vector<uint8_t> out(v.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int sum = 0, count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy;
          if (xx < 0 || yy < 0 || xx >= int64_t(w) || yy >= int64_t(h)) continue;
          sum += v[size_t(yy) * w + size_t(xx)];
          ++count;
        }
      out[size_t(y) * w + x] = uint8_t(std::clamp(sum / count + int(next() % 7) - 3, 0, 255));
    }
  return out;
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
  const std::vector<uint8_t> grey = frame(modules, w, h);
  uint64_t scanner = 0;
  dravik_create(&scanner);
  uint64_t found = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, kQrMask, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    found = info.barcode_count;
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(found);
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
}

const int kRegistered = (register_all(), 0);

}  // namespace
