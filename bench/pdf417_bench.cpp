// The PDF417 detector through barcode_scan_formats (mask bit 11) on camera-sized frames:
// one upright symbol (read by the cheap first pass), one symbol turned 30° (read through
// its oriented candidate and crop), clutter only, a damaged symbol whose uncovered region
// forces the dense pass, and a frame of many start patterns (the strip limits); the
// oriented-candidate search alone on the same frames; and the row reader on one line.
// Symbols come from libzint (loaded at run time), 3 pixels a module, rows 3 modules high.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/pdf417_rows.h"
#include "multiformat/pdf_localize.h"
#include "multiformat/row_threshold.h"
#include "support/frames.h"

namespace {

namespace bs = bench_support;

constexpr int kPx = 3;
constexpr int kRowHeight = 3;  // modules
constexpr int kQuiet = 4;      // modules
constexpr uint32_t kPdf417 = 1u << 11;

struct Modules {
  int cols = 0;
  std::vector<std::vector<uint8_t>> rows;  // one per symbol row
};

std::optional<Modules> encode(const char* data, int level, int cols) {
  auto s = bs::encode(BARCODE_PDF417, data, [&](zint_symbol& z) {
    z.option_1 = level;
    z.option_2 = cols;
  });
  if (!s) return std::nullopt;
  return Modules{s->cols, std::move(s->dark)};
}

// A cluttered grey frame, the symbol at its centre (symbol rows listed in `painted` grey),
// with a 3 × 3 box blur and mild noise.
std::vector<uint8_t> frame(const Modules* m, uint32_t w, uint32_t h, const std::vector<int>& painted = {},
                           double degrees = 0.0, bool bars = false) {
  bs::Lcg rng;
  std::vector<int> v = bs::clutter(w, h, rng);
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
    bs::paint_centred(v, w, h, m->cols + 2 * kQuiet, rows + 2 * kQuiet, kPx, [&](int r, int c) {
      r -= kQuiet, c -= kQuiet;
      const bool inside = r >= 0 && c >= 0 && r < rows && c < m->cols;
      const bool grey = inside && std::count(painted.begin(), painted.end(), r / kRowHeight) > 0;
      const bool dark = inside && m->rows[r / kRowHeight][c];
      return grey ? 128 : dark ? 25 : 230;
    });
  }
  return bs::blur_and_noise(v, w, h, rng);
}

enum class Content { Symbol, Turned, Clutter, Damaged, Bars };

// The frame of `content`; nothing (and the benchmark skipped) when libzint is not available.
std::optional<std::vector<uint8_t>> content_frame(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  const auto clean = encode("PDF417 benchmark symbol 0123456789", 3, 5);
  const auto damaged = encode("Damaged beyond its check codewords", 1, 4);
  if (!clean || !damaged) {
    state.SkipWithError("libzint not available");
    return std::nullopt;
  }
  switch (content) {
    case Content::Symbol: return frame(&*clean, w, h);
    case Content::Turned: return frame(&*clean, w, h, {}, 30.0);
    case Content::Clutter: return frame(nullptr, w, h);
    case Content::Damaged: return frame(&*damaged, w, h, {2, 3, 5});
    case Content::Bars: return frame(nullptr, w, h, {}, 0.0, true);
  }
  return std::nullopt;
}

void scan(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  if (const auto grey = content_frame(state, content, w, h)) bs::scan_formats_loop(state, *grey, w, h, kPdf417);
}

// The oriented-candidate search alone.
void localize(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  const auto grey = content_frame(state, content, w, h);
  if (!grey) return;
  barcode_multiformat::pdf_localize::Proposals p;
  for (auto _ : state) {
    p = barcode_multiformat::pdf_localize::proposals(*grey, w, h);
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
