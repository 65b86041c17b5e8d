// MaxiCode: decoding a sampled grid (clean, with the most correctable errors in all three
// blocks, and with an unreadable primary block), and the MaxiCode scan of whole frames
// with one symbol and with clutter only.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/maxicode.h"
#include "multiformat/reed_binary.h"
#include "multiformat/scan.h"

namespace {

namespace mc = barcode_multiformat::maxicode;

// `data` followed by `check` check words (roots α^1 … α^check over GF(64)).
std::vector<uint16_t> with_check_words(const std::vector<uint16_t>& data, size_t check) {
  const barcode_multiformat::reed_binary::Field f(6, 0x43);
  std::vector<uint16_t> g{1};
  for (size_t i = 1; i <= check; ++i) {
    std::vector<uint16_t> next(g.size() + 1, 0);
    for (size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];
      next[j + 1] ^= f.mul(g[j], f.pow(i));
    }
    g = next;
  }
  std::vector<uint16_t> rem(check, 0);
  for (uint16_t d : data) {
    const uint16_t factor = d ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t j = 0; j < check; ++j) rem[j] ^= f.mul(g[j + 1], factor);
  }
  std::vector<uint16_t> out = data;
  out.insert(out.end(), rem.begin(), rem.end());
  return out;
}

// A mode 4 grid of "HELLO WORLD" padded in set A; `errors` codewords of the primary
// block and of each secondary half are changed (at most 5 and 10 are correctable).
std::vector<uint8_t> grid(size_t primary_errors, size_t secondary_errors) {
  std::vector<uint16_t> message = {8, 5, 12, 12, 15, 32, 23, 15, 18, 12, 4};
  message.resize(93, 33);
  std::array<uint8_t, 144> cw{};
  std::vector<uint16_t> primary = {4};
  primary.insert(primary.end(), message.begin(), message.begin() + 9);
  const auto p = with_check_words(primary, 10);
  for (size_t i = 0; i < 20; ++i) cw[i] = uint8_t(p[i]);
  for (size_t half = 0; half < 2; ++half) {
    std::vector<uint16_t> data;
    for (size_t i = 0; i < 42; ++i) data.push_back(message[9 + 2 * i + half]);
    const auto block = with_check_words(data, 20);
    for (size_t i = 0; i < 62; ++i) cw[20 + half + 2 * i] = uint8_t(block[i]);
  }
  for (size_t e = 0; e < primary_errors; ++e) cw[2 * e + 1] ^= 0x2A;
  for (size_t e = 0; e < secondary_errors; ++e) cw[20 + 6 * e] ^= 0x15, cw[21 + 6 * e] ^= 0x0B;
  std::vector<uint8_t> g(mc::kModules, 0);
  const auto& map = mc::MAXICODE_BIT_MAP();
  for (size_t i = 0; i < g.size(); ++i)
    if (map[i] != 0) g[i] = uint8_t((cw[(map[i] - 1u) / 6] >> (5 - (map[i] - 1u) % 6)) & 1u);
  // The dark fixed modules around the bullseye and at the top right.
  const int orientation[][2] = {{0, 28}, {0, 29}, {9, 10}, {9, 11}, {10, 11}, {15, 7}, {16, 8},
                                {16, 20}, {17, 20}, {22, 10}, {22, 17}, {23, 10}, {23, 17}};
  for (const auto& p : orientation) g[size_t(p[0]) * 30 + size_t(p[1])] = 1;
  return g;
}

void run(benchmark::State& state, const std::vector<uint8_t>& g) {
  if (!mc::decode_matrix(g) && state.range(0) == 0) state.SkipWithError("grid does not decode");
  for (auto _ : state) benchmark::DoNotOptimize(mc::decode_matrix(g));
}

void BM_DecodeMatrixClean(benchmark::State& state) { run(state, grid(0, 0)); }
void BM_DecodeMatrixMostErrors(benchmark::State& state) { run(state, grid(5, 10)); }
void BM_DecodeMatrixUnreadable(benchmark::State& state) { run(state, grid(6, 0)); }
BENCHMARK(BM_DecodeMatrixClean)->Arg(0);
BENCHMARK(BM_DecodeMatrixMostErrors)->Arg(0);
BENCHMARK(BM_DecodeMatrixUnreadable)->Arg(1);

// A grey frame with random grey rectangles, and the grid drawn at its centre (when given)
// as hexagons of `px` pixels with the bullseye.
std::vector<uint8_t> frame(uint32_t w, uint32_t h, const std::vector<uint8_t>* g, double px) {
  std::vector<uint8_t> grey(size_t(w) * h, 200);
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    const uint32_t x0 = rng() % w, y0 = rng() % h, rw = 5 + rng() % 80, rh = 5 + rng() % 80;
    const uint8_t v = uint8_t(rng() % 256);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) grey[size_t(y) * w + x] = v;
  }
  if (g) {
    const double cx = w / 2.0, cy = h / 2.0, pitch = 0.8660254;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double u = (x + 0.5 - cx) / px, v = (y + 0.5 - cy) / px;
        if (u < -17.5 || u > 18.5 || v < -17.0 || v > 17.0) continue;
        const double rho = std::hypot(u, v);
        bool dark = false;
        if (rho <= 4.5) {
          dark = rho >= 0.57735 && int((rho - 0.57735) / 0.78453) % 2 == 0;
        } else {
          const int r = int(std::lround(v / pitch + 16.0));
          const int c = int(std::lround(u - (r & 1 ? 0.5 : 0.0) + 14.0));
          dark = r >= 0 && r < 33 && c >= 0 && c < 30 && (*g)[size_t(r) * 30 + c] != 0;
        }
        grey[size_t(y) * w + x] = dark ? 20 : 235;
      }
  }
  return grey;
}

void scan_frame(benchmark::State& state, bool with_symbol) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const auto g = grid(0, 0);
  const auto grey = frame(w, h, with_symbol ? &g : nullptr, 4.0);
  const auto first = barcode_multiformat::scan(grey, w, h, barcode_multiformat::format_bits::kMaxiCode, 0);
  if (with_symbol && first.barcodes.size() != 1) state.SkipWithError("the symbol does not read");
  if (!with_symbol && !first.barcodes.empty()) state.SkipWithError("clutter reads");
  for (auto _ : state)
    benchmark::DoNotOptimize(barcode_multiformat::scan(grey, w, h, barcode_multiformat::format_bits::kMaxiCode, 0));
}

void BM_ScanOneSymbol(benchmark::State& state) { scan_frame(state, true); }
void BM_ScanClutterOnly(benchmark::State& state) { scan_frame(state, false); }
BENCHMARK(BM_ScanOneSymbol)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanClutterOnly)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
