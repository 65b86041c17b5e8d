// The PDF417 detector through barcode_scan_formats (mask bit 11) on camera-sized frames:
// one upright symbol (read by the cheap first pass), one symbol turned 30° (read through
// its oriented candidate and crop), clutter only, a damaged symbol whose uncovered region
// forces the dense pass, and a frame of many start patterns (the strip limits); the
// oriented-candidate search alone on the same frames; and the row reader on one line.
// Symbols come from libzint (loaded at run time), 3 pixels a module, rows 3 modules high.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zint.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cmath>

#include "include/dravik.h"
#include "multiformat/pdf417_rows.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/row_threshold.h"

namespace {

constexpr int kPx = 3;
constexpr int kRowHeight = 3;  // modules
constexpr int kQuiet = 4;      // modules
constexpr uint32_t kPdf417 = 1u << 11;

struct Modules {
  int cols = 0;
  std::vector<std::vector<uint8_t>> rows;  // one per symbol row
};

std::optional<Modules> encode(const char* data, int level, int cols) {
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  z->symbology = BARCODE_PDF417;
  z->option_1 = level;
  z->option_2 = cols;
  const int rc = encode(z, reinterpret_cast<const unsigned char*>(data), int(std::strlen(data)));
  std::optional<Modules> out;
  if (rc < ZINT_ERROR) {
    out.emplace();
    out->cols = z->width;
    for (int r = 0; r < z->rows; ++r) {
      std::vector<uint8_t> row(z->width);
      for (int c = 0; c < z->width; ++c) row[c] = (z->encoded_data[r][c >> 3] >> (c & 7)) & 1;
      out->rows.push_back(std::move(row));
    }
  }
  destroy(z);
  return out;
}

// A cluttered grey frame, the symbol at its centre (symbol rows listed in `painted` grey),
// with a 3 × 3 box blur and mild noise.
std::vector<uint8_t> frame(const Modules* m, uint32_t w, uint32_t h, const std::vector<int>& painted = {},
                           double degrees = 0.0, bool bars = false) {
  std::vector<int> v(size_t(w) * h, 190);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 60; ++k) {
    const uint32_t x0 = next() % w, y0 = next() % h, rw = 5 + next() % 60, rh = 5 + next() % 60;
    const int grey = 60 + int(next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
  if (bars) {  // start patterns and a bar, two pixels a module, three lines high, every seventh line
    const int widths[] = {8, 1, 1, 1, 1, 1, 1, 3, 1};
    for (uint32_t y = 0; y + 3 <= h; y += 7) {
      for (uint32_t x0 = 4; x0 + 40 < w; x0 += 40) {
        uint32_t x = x0;
        for (int e = 0; e < 9; ++e)
          for (int k = 0; k < 2 * widths[e]; ++k, ++x)
            for (uint32_t r = y; r < y + 3; ++r) v[size_t(r) * w + x] = e % 2 == 0 ? 25 : 230;
      }
    }
  }
  if (m && degrees != 0.0) {  // turned about the frame centre, nearest module
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double rows = double(m->rows.size()) * kRowHeight, cols = m->cols;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const double dx = (x + 0.5 - w / 2.0) / kPx, dy = (y + 0.5 - h / 2.0) / kPx;
        const double u = c * dx + s * dy + cols / 2.0, vv = -s * dx + c * dy + rows / 2.0;
        if (u < -kQuiet || vv < -kQuiet || u >= cols + kQuiet || vv >= rows + kQuiet) continue;
        const bool inside = u >= 0 && vv >= 0 && u < cols && vv < rows;
        const bool dark = inside && m->rows[size_t(vv) / kRowHeight][size_t(u)];
        v[size_t(y) * w + x] = dark ? 25 : 230;
      }
    }
  } else if (m) {
    const int rows = int(m->rows.size()) * kRowHeight;
    const int sw = (m->cols + 2 * kQuiet) * kPx, sh = (rows + 2 * kQuiet) * kPx;
    const int ox = (int(w) - sw) / 2, oy = (int(h) - sh) / 2;
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        const int r = y / kPx - kQuiet, c = x / kPx - kQuiet;
        const bool inside = r >= 0 && c >= 0 && r < rows && c < m->cols;
        const bool grey = inside && std::count(painted.begin(), painted.end(), r / kRowHeight) > 0;
        const bool dark = inside && m->rows[r / kRowHeight][c];
        const int px = ox + x, py = oy + y;
        if (px >= 0 && py >= 0 && px < int(w) && py < int(h)) v[size_t(py) * w + px] = grey ? 128 : dark ? 25 : 230;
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

enum class Content { Symbol, Turned, Clutter, Damaged, Bars };

std::vector<uint8_t> content_frame(Content content, uint32_t w, uint32_t h, const Modules& clean,
                                   const Modules& damaged) {
  switch (content) {
    case Content::Symbol: return frame(&clean, w, h);
    case Content::Turned: return frame(&clean, w, h, {}, 30.0);
    case Content::Clutter: return frame(nullptr, w, h);
    case Content::Damaged: return frame(&damaged, w, h, {2, 3, 5});
    case Content::Bars: return frame(nullptr, w, h, {}, 0.0, true);
  }
  return {};
}

void scan(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  const auto clean = encode("PDF417 benchmark symbol 0123456789", 3, 5);
  const auto damaged = encode("Damaged beyond its check codewords", 1, 4);
  if (!clean || !damaged) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = content_frame(content, w, h, *clean, *damaged);
  uint64_t scanner = 0;
  dravik_create(&scanner);
  uint64_t found = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, kPdf417, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    found = info.barcode_count;
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(found);
}

// The oriented-candidate search alone.
void localize(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  const auto clean = encode("PDF417 benchmark symbol 0123456789", 3, 5);
  const auto damaged = encode("Damaged beyond its check codewords", 1, 4);
  if (!clean || !damaged) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = content_frame(content, w, h, *clean, *damaged);
  barcode_multiformat::pdf_localize::Proposals p;
  for (auto _ : state) {
    p = barcode_multiformat::pdf_localize::proposals(grey, w, h);
    benchmark::DoNotOptimize(p.proposals.data());
  }
  state.counters["proposals"] = double(p.proposals.size());
  state.counters["limited"] = p.limited ? 1.0 : 0.0;
}

// One scan line across the symbol's first row (or across clutter), read forwards.
void read_row(benchmark::State& state, bool across_symbol) {
  const auto clean = encode("PDF417 benchmark symbol 0123456789", 3, 5);
  if (!clean) {
    state.SkipWithError("libzint not available");
    return;
  }
  constexpr uint32_t w = 640, h = 480;
  const std::vector<uint8_t> grey = frame(&*clean, w, h);
  const int sh = (int(clean->rows.size()) * kRowHeight + 2 * kQuiet) * kPx;
  const uint32_t y = across_symbol ? uint32_t((int(h) - sh) / 2 + kQuiet * kPx + kPx) : 5;
  const std::span<const uint8_t> line(grey.data() + size_t(y) * w, w);
  std::vector<uint8_t> binary;
  barcode_multiformat::threshold_into(line, 0, binary);
  std::vector<barcode_multiformat::pdf417::Row> rows;
  std::vector<uint64_t> edges;
  std::vector<float> widths;
  for (auto _ : state) {
    barcode_multiformat::pdf417::read_row_reuse(rows, binary, line, false, float(y), edges, widths);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = double(rows.size());
}

void register_all() {
  const std::pair<Content, const char*> contents[] = {{Content::Symbol, "one_symbol"},
                                                       {Content::Turned, "turned_30"},
                                                       {Content::Clutter, "clutter"},
                                                       {Content::Damaged, "dense_pass"},
                                                       {Content::Bars, "many_starts"}};
  for (const auto& [content, name] : contents) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      benchmark::RegisterBenchmark((std::string("Pdf417Scan/") + name + "/" + size).c_str(),
                                   [content = content, w = w, h = h](benchmark::State& st) {
                                     scan(st, content, w, h);
                                   })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string("Pdf417Proposals/") + name + "/" + size).c_str(),
                                   [content = content, w = w, h = h](benchmark::State& st) {
                                     localize(st, content, w, h);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("Pdf417ReadRow/across_symbol", [](benchmark::State& st) { read_row(st, true); });
  benchmark::RegisterBenchmark("Pdf417ReadRow/no_start", [](benchmark::State& st) { read_row(st, false); });
}

const int kRegistered = (register_all(), 0);

}  // namespace
