// barcode_scan_formats on whole camera-sized frames, one linear symbol in each: time per
// frame for the mask of that symbology and for every linear symbology at once. Symbols
// come from libzint (loaded at run time), drawn at 3 pixels a module on a cluttered
// background with a mild blur and noise.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zint.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "include/dravik.h"

namespace {

constexpr uint32_t kAllLinear = 0x61FF;
constexpr int kPxPerModule = 3;
constexpr int kLinearHeight = 30;  // modules
constexpr int kQuiet = 10;         // modules

struct Symbol {
  const char* name;
  int symbology;
  const char* data;
  uint32_t mask;
  int input_mode;
  int option_2;
};

const Symbol kSymbols[] = {
    {"EAN8", BARCODE_EANX, "9638507", 1u << 2, 0, 0},
    {"UPCE", BARCODE_UPCE, "0425261", 1u << 3, 0, 0},
    {"EAN13", BARCODE_EANX, "590123412345", 1u, 0, 0},
    {"Code128", BARCODE_CODE128, "ABC-1234", 1u << 4, 0, 0},
    {"Code39", BARCODE_CODE39, "CODE39", 1u << 5, 0, 0},
    {"ITF", BARCODE_C25INTER, "12345678", 1u << 6, 0, 0},
    {"Codabar", BARCODE_CODABAR, "A123456B", 1u << 7, 0, 0},
    {"Code93", BARCODE_CODE93, "TEST93", 1u << 8, 0, 0},
    {"DataBar", BARCODE_DBAR_OMN, "2001234567890", 1u << 13, 0, 0},
    {"DataBarStacked", BARCODE_DBAR_STK, "2001234567890", 1u << 13, 0, 0},
    {"DataBarExpanded", BARCODE_DBAR_EXP, "[01]98898765432106[15]991231", 1u << 14, GS1_MODE, 0},
    {"DataBarExpandedStacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", 1u << 14,
     GS1_MODE, 2},
};

// The module rows of a symbol, each repeated for its height, from libzint.
struct Modules {
  int cols = 0;
  std::vector<std::vector<uint8_t>> rows;
};

std::optional<Modules> encode(const Symbol& s) {
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  z->symbology = s.symbology;
  z->input_mode = s.input_mode;
  z->option_2 = s.option_2;
  const int rc = encode(z, reinterpret_cast<const unsigned char*>(s.data), int(std::strlen(s.data)));
  std::optional<Modules> out;
  if (rc < ZINT_ERROR) {
    out.emplace();
    out->cols = z->width;
    for (int r = 0; r < z->rows; ++r) {
      std::vector<uint8_t> row(z->width);
      for (int c = 0; c < z->width; ++c) row[c] = (z->encoded_data[r][c >> 3] >> (c & 7)) & 1;
      const float h = z->row_height[r];
      const int repeat = z->rows == 1 || h <= 0.0f ? kLinearHeight : std::max(1, int(h + 0.5f));
      for (int k = 0; k < repeat; ++k) out->rows.push_back(row);
    }
  }
  destroy(z);
  return out;
}

// The symbol at the frame's centre on a cluttered grey background, blurred and noised.
std::vector<uint8_t> frame(const Modules& m, uint32_t w, uint32_t h) {
  std::vector<int> v(size_t(w) * h, 190);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 60; ++k) {
    const uint32_t x0 = next() % w, y0 = next() % h, rw = 5 + next() % 60, rh = 5 + next() % 60;
    const int grey = 60 + int(next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
  const int sw = (m.cols + 2 * kQuiet) * kPxPerModule, sh = int(m.rows.size() + 2 * kQuiet) * kPxPerModule;
  const int ox = (int(w) - sw) / 2, oy = (int(h) - sh) / 2;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const int r = y / kPxPerModule - kQuiet, c = x / kPxPerModule - kQuiet;
      const bool dark = r >= 0 && c >= 0 && r < int(m.rows.size()) && c < m.cols && m.rows[r][c];
      const int px = ox + x, py = oy + y;
      if (px >= 0 && py >= 0 && px < int(w) && py < int(h)) v[size_t(py) * w + px] = dark ? 25 : 230;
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

void scan_formats(benchmark::State& state, const Symbol& s, uint32_t w, uint32_t h, bool all) {
  const auto modules = encode(s);
  if (!modules) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = frame(*modules, w, h);
  uint64_t scanner = 0;
  dravik_create(&scanner);
  const uint32_t mask = all ? kAllLinear : s.mask;
  uint64_t found = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, mask, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    found = info.barcode_count;
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(found);
}

void register_all() {
  for (const Symbol& s : kSymbols) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
      for (bool all : {false, true}) {
        const std::string name = std::string("ScanFormats/") + s.name + "/" + std::to_string(w) + "x" +
                                 std::to_string(h) + (all ? "/all_linear" : "/own_mask");
        benchmark::RegisterBenchmark(name.c_str(), [&s, w, h, all](benchmark::State& st) {
          scan_formats(st, s, w, h, all);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
