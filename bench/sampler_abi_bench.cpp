// Cost of one scan line through the exported stage session: `sampler_sample` followed by
// `sampler_profile_decode`, on a 1280 × 720 frame holding one EAN-13 symbol.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dravik_stages.h"

namespace {

// The 95 modules (1 dark) of an EAN-13 symbol with the given 13 digits.
std::vector<uint8_t> ean13_modules(const std::string& digits) {
  static const char* kL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
  static const char* kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
  std::string bits = "101";
  const char* parity = kParity[digits[0] - '0'];
  for (int i = 1; i <= 6; ++i) {
    std::string l = kL[digits[i] - '0'];
    if (parity[i - 1] == 'G') {  // G code: the R code reversed
      std::string r;
      for (char c : l) r += c == '0' ? '1' : '0';
      l.assign(r.rbegin(), r.rend());
    }
    bits += l;
  }
  bits += "01010";
  for (int i = 7; i <= 12; ++i)
    for (char c : std::string(kL[digits[i] - '0'])) bits += c == '0' ? '1' : '0';
  bits += "101";
  std::vector<uint8_t> modules;
  for (char c : bits) modules.push_back(c == '1');
  return modules;
}

struct Frame {
  uint64_t width = 1280, height = 720;
  std::vector<uint8_t> pixels;
  std::array<double, 9> matrix{};  // the bar field's unit square to pixels
};

// A light noisy frame with the symbol upright at its centre, 3 px a module, the edges
// softened by a 3-tap blur along the rows.
Frame make_frame() {
  Frame f;
  f.pixels.assign(f.width * f.height, 0);
  std::mt19937 rng(5);
  const auto modules = ean13_modules("5901234123457");
  const double px = 3.0, x0 = 640 - 47.5 * px, y0 = 270, y1 = 450;
  std::vector<uint8_t> row(f.width);
  for (uint64_t y = 0; y < f.height; ++y) {
    for (uint64_t x = 0; x < f.width; ++x) {
      const double m = (double(x) + 0.5 - x0) / px;
      const bool dark = y >= y0 && y < y1 && m >= 0 && m < 95 && modules[size_t(m)];
      row[x] = uint8_t((dark ? 30 : 220) + rng() % 8);
    }
    for (uint64_t x = 0; x < f.width; ++x) {
      const uint64_t l = x ? x - 1 : x, r = x + 1 < f.width ? x + 1 : x;
      f.pixels[y * f.width + x] = uint8_t((row[l] + 2 * row[x] + row[r] + 2) / 4);
    }
  }
  // Unit square → the rectangle [x0, x0 + 95 px] × [y0, y1]: an affine map.
  f.matrix = {95 * px, 0, x0, 0, y1 - y0, y0, 0, 0, 1};
  return f;
}

void BM_SampleAndDecodeLine(benchmark::State& state) {
  const Frame frame = make_frame();
  SamplerSession* s = sampler_new();
  if (!s || !sampler_resize(s, frame.width, frame.height, 1, frame.width)) {
    state.SkipWithError("no session");
    return;
  }
  std::memcpy(sampler_input(s), frame.pixels.data(), frame.pixels.size());
  std::copy(frame.matrix.begin(), frame.matrix.end(), sampler_matrix(s));
  if (sampler_sample(s, 0, 0.5, 0.0, 0.15) != 1 || sampler_profile_decode(s) != 1) {
    state.SkipWithError("the frame's symbol does not read");
    sampler_destroy(s);
    return;
  }
  double offset = 0.2;
  int64_t reads = 0;
  for (auto _ : state) {
    sampler_sample(s, 0, offset, 0.0, 0.15);
    reads += sampler_profile_decode(s);
    offset = offset >= 0.8 ? 0.2 : offset + 0.05;
  }
  state.counters["reads/line"] = benchmark::Counter(double(reads) / double(state.iterations()));
  sampler_destroy(s);
}
BENCHMARK(BM_SampleAndDecodeLine)->Unit(benchmark::kMicrosecond);

}  // namespace
