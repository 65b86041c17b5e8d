// The Data Matrix scan (barcode_scan_formats, mask bit 10) on 640x480 and 1280x720
// frames: one 24x24 symbol at 3 pixels a module on clutter, clutter only, and fine
// random noise (too many runs for the run-based labelling: the flood-fill path). Also
// the matrix decoder alone on a 24x24 and a 144x144 grid.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zint.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"
#include "multiformat/datamatrix.h"

namespace {

constexpr uint32_t kDataMatrix = 1u << 10;
constexpr int kPxPerModule = 3;
constexpr int kQuiet = 4;  // modules

struct Modules {
  int rows = 0, cols = 0;
  std::vector<uint8_t> dark;
};

// A libzint Data Matrix of the given size (option_2) holding `data`.
std::optional<Modules> encode(const char* data, int option_2) {
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  z->symbology = BARCODE_DATAMATRIX;
  z->option_2 = option_2;
  const int rc = encode(z, reinterpret_cast<const unsigned char*>(data), int(std::strlen(data)));
  std::optional<Modules> out;
  if (rc < ZINT_ERROR) {
    out.emplace();
    out->rows = z->rows;
    out->cols = z->width;
    for (int r = 0; r < z->rows; ++r)
      for (int c = 0; c < z->width; ++c) out->dark.push_back((z->encoded_data[r][c >> 3] >> (c & 7)) & 1);
  }
  destroy(z);
  return out;
}

enum class Content { Symbol, Clutter, Noise };

// A grey frame: clutter rectangles (or fine noise), the symbol at the centre, a 3×3 blur
// and mild noise.
std::vector<uint8_t> frame(const Modules* m, uint32_t w, uint32_t h, Content content) {
  std::vector<int> v(size_t(w) * h, 190);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  if (content == Content::Noise) {
    for (int& p : v) p = (next() >> 16) % 2 ? 40 : 220;
    return std::vector<uint8_t>(v.begin(), v.end());
  }
  for (int k = 0; k < 60; ++k) {
    const uint32_t x0 = next() % w, y0 = next() % h, rw = 5 + next() % 60, rh = 5 + next() % 60;
    const int grey = 60 + int(next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
  if (m) {
    const int sw = (m->cols + 2 * kQuiet) * kPxPerModule, sh = (m->rows + 2 * kQuiet) * kPxPerModule;
    const int ox = (int(w) - sw) / 2, oy = (int(h) - sh) / 2;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        const int r = y / kPxPerModule - kQuiet, c = x / kPxPerModule - kQuiet;
        const bool dark = r >= 0 && c >= 0 && r < m->rows && c < m->cols && m->dark[size_t(r) * m->cols + c];
        v[size_t(oy + y) * w + size_t(ox + x)] = dark ? 25 : 230;
      }
    }
  }
  std::vector<uint8_t> out(v.size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy;
          if (xx < 0 || yy < 0 || xx >= int64_t(w) || yy >= int64_t(h)) continue;
          sum += v[size_t(yy) * w + size_t(xx)];
          ++n;
        }
      const int noise = int(next() % 7) - 3;
      out[size_t(y) * w + x] = uint8_t(std::clamp(sum / n + noise, 0, 255));
    }
  }
  return out;
}

void scan(benchmark::State& state, uint32_t w, uint32_t h, Content content) {
  const auto modules = encode("DATA MATRIX 24x24 BENCH", 8);
  if (!modules) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = frame(content == Content::Symbol ? &*modules : nullptr, w, h, content);
  uint64_t scanner = 0;
  dravik_create(&scanner);
  uint64_t found = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, kDataMatrix, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    found = info.barcode_count;
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(found);
}

void decode(benchmark::State& state, int option_2) {
  std::string data(option_2 == 24 ? 1500 : 30, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('A' + i % 26);
  const auto modules = encode(data.c_str(), option_2);
  if (!modules) {
    state.SkipWithError("libzint not available");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const auto p = barcode_multiformat::datamatrix::decode_matrix(modules->dark, uint64_t(modules->cols),
                                                                   uint64_t(modules->rows));
    bytes = p ? p->bytes.size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
}

void register_all() {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
    for (auto [name, content] : {std::pair{"symbol_24x24", Content::Symbol}, std::pair{"clutter", Content::Clutter},
                                 std::pair{"fine_noise", Content::Noise}}) {
      const std::string label =
          std::string("DataMatrixScan/") + std::to_string(w) + "x" + std::to_string(h) + "/" + name;
      benchmark::RegisterBenchmark(label.c_str(), [w, h, content](benchmark::State& st) {
        scan(st, w, h, content);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("DataMatrixDecode/24x24", [](benchmark::State& st) { decode(st, 8); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("DataMatrixDecode/144x144", [](benchmark::State& st) { decode(st, 24); })
      ->Unit(benchmark::kMicrosecond);
}

const int kRegistered = (register_all(), 0);

}  // namespace
