// The Data Matrix scan (barcode_scan_formats, mask bit 10) on 640x480 and 1280x720
// frames: one 24x24 symbol at 3 pixels a module on clutter, clutter only, and fine
// random noise (too many runs for the run-based labelling: the flood-fill path). Also
// the matrix decoder alone on a 24x24 and a 144x144 grid.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <optional>
#include <string>
#include <vector>

#include "multiformat/datamatrix.h"
#include "support/frames.h"

namespace {

namespace bs = bench_support;

constexpr uint32_t kDataMatrix = 1u << 10;
constexpr int kPxPerModule = 3;
constexpr int kQuiet = 4;  // modules

struct Modules {
  int rows = 0, cols = 0;
  std::vector<uint8_t> dark;
};

// A libzint Data Matrix of the given size (option_2) holding `data`.
std::optional<Modules> encode(const char* data, int option_2) {
  const auto s = bs::encode(BARCODE_DATAMATRIX, data, [&](zint_symbol& z) { z.option_2 = option_2; });
  if (!s) return std::nullopt;
  Modules out;
  out.rows = s->rows;
  out.cols = s->cols;
  for (const auto& row : s->dark) out.dark.insert(out.dark.end(), row.begin(), row.end());
  return out;
}

enum class Content { Symbol, Clutter, Noise };

// A grey frame: clutter rectangles (or fine noise), the symbol at the centre, a 3×3 blur
// and mild noise.
std::vector<uint8_t> frame(const Modules* m, uint32_t w, uint32_t h, Content content) {
  bs::Lcg rng;
  if (content == Content::Noise) {
    std::vector<uint8_t> v(size_t(w) * h);
    for (uint8_t& p : v) p = (rng.next() >> 16) % 2 ? 40 : 220;
    return v;
  }
  std::vector<int> v = bs::clutter(w, h, rng);
  if (m)
    bs::paint_centred(v, w, h, m->cols + 2 * kQuiet, m->rows + 2 * kQuiet, kPxPerModule, [&](int r, int c) {
      r -= kQuiet, c -= kQuiet;
      const bool dark = r >= 0 && c >= 0 && r < m->rows && c < m->cols && m->dark[size_t(r) * m->cols + c];
      return dark ? 25 : 230;
    });
  return bs::blur_and_noise(v, w, h, rng);
}

void scan(benchmark::State& state, uint32_t w, uint32_t h, Content content) {
  const auto modules = encode("DATA MATRIX 24x24 BENCH", 8);
  if (!modules) {
    state.SkipWithError("libzint not available");
    return;
  }
  const std::vector<uint8_t> grey = frame(content == Content::Symbol ? &*modules : nullptr, w, h, content);
  bs::scan_formats_loop(state, grey, w, h, kDataMatrix);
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
