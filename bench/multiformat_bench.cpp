// barcode_scan_formats on whole camera-sized frames, one linear symbol in each: time per
// frame for the mask of that symbology and for every linear symbology at once. Symbols
// come from libzint (loaded at run time), drawn at 3 pixels a module on a cluttered
// background with a mild blur and noise.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/frames.h"

namespace {

namespace bs = bench_support;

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
  const auto z = bs::encode(s.symbology, s.data, [&](zint_symbol& sym) {
    sym.input_mode = s.input_mode;
    sym.option_2 = s.option_2;
  });
  if (!z) return std::nullopt;
  Modules out;
  out.cols = z->cols;
  for (int r = 0; r < z->rows; ++r) {
    const float h = z->row_height[size_t(r)];
    const int repeat = z->rows == 1 || h <= 0.0f ? kLinearHeight : std::max(1, int(h + 0.5f));
    for (int k = 0; k < repeat; ++k) out.rows.push_back(z->dark[size_t(r)]);
  }
  return out;
}

// The symbol at the frame's centre on a cluttered grey background, blurred and noised.
std::vector<uint8_t> frame(const Modules& m, uint32_t w, uint32_t h) {
  bs::Lcg rng;
  std::vector<int> v = bs::clutter(w, h, rng);
  const int rows = int(m.rows.size());
  bs::paint_centred(v, w, h, m.cols + 2 * kQuiet, rows + 2 * kQuiet, kPxPerModule, [&](int r, int c) {
    r -= kQuiet, c -= kQuiet;
    const bool dark = r >= 0 && c >= 0 && r < rows && c < m.cols && m.rows[r][c];
    return dark ? 25 : 230;
  });
  return bs::blur_and_noise(v, w, h, rng);
}

void scan_formats(benchmark::State& state, const Symbol& s, uint32_t w, uint32_t h, bool all) {
  const auto modules = encode(s);
  if (!modules) {
    state.SkipWithError("libzint not available");
    return;
  }
  bs::scan_formats_loop(state, frame(*modules, w, h), w, h, all ? kAllLinear : s.mask);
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
