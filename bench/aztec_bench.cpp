// The Aztec detector on whole frames: a 5-layer and a 32-layer full-range symbol (libzint,
// loaded at run time) in 640 × 480 and 1280 × 720 cluttered frames, the clutter alone,
// and a 32-layer symbol whose data modules are scrambled while its mode message is
// intact, so that every pose reads the mode message, samples the whole symbol and fails
// to correct it (the pose loop's worst case). Each iteration builds the binary images
// afresh, as one scan does.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/aztec_detect/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/regions.h"
#include "support/frames.h"

namespace {

namespace mf = barcode_multiformat;
namespace bs = bench_support;

constexpr int kQuiet = 4;  // modules

struct Modules {
  int n = 0;
  std::vector<uint8_t> dark;
};

std::optional<Modules> encode(int layers_code, const std::string& data) {
  const auto s = bs::encode(BARCODE_AZTEC, data, [&](zint_symbol& z) { z.option_2 = layers_code; });
  if (!s || s->rows != s->cols) return std::nullopt;
  Modules out;
  out.n = s->cols;
  for (const auto& row : s->dark) out.dark.insert(out.dark.end(), row.begin(), row.end());
  return out;
}

// Randomises every module outside the mode-message ring that is not on a reference line.
void scramble(Modules& m) {
  uint32_t seed = 99;
  const int c0 = m.n / 2;
  for (int r = 0; r < m.n; ++r)
    for (int c = 0; c < m.n; ++c) {
      const int dr = r - c0, dc = c - c0;
      if (std::max(std::abs(dr), std::abs(dc)) <= 7 || dr % 16 == 0 || dc % 16 == 0) continue;
      seed = seed * 1664525u + 1013904223u;
      m.dark[size_t(r) * m.n + c] = (seed >> 16) & 1u;
    }
}

// The symbol (if any) at the frame's centre on a cluttered background, blurred a little and noised.
std::vector<uint8_t> frame(const Modules* m, int px, uint32_t w, uint32_t h) {
  bs::Lcg rng;
  std::vector<int> v = bs::clutter(w, h, rng);
  if (m)
    bs::paint_centred(v, w, h, m->n + 2 * kQuiet, m->n + 2 * kQuiet, px, [&](int r, int c) {
      r -= kQuiet, c -= kQuiet;
      const bool dark = r >= 0 && c >= 0 && r < m->n && c < m->n && m->dark[size_t(r) * m->n + c];
      return dark ? 25 : 230;
    });
  return bs::blur_and_noise(v, w, h, rng);
}

enum class Content { Layers5, Layers32, ClutterOnly, Scrambled32 };

void aztec_scan(benchmark::State& state, Content content, uint32_t w, uint32_t h) {
  std::string text;
  for (int i = 0; text.size() < 1200; ++i) text += "Aztec benchmark " + std::to_string(i) + " ";
  std::optional<Modules> m;
  if (content == Content::Layers5) m = encode(9, "Five layers of full-range Aztec");
  if (content == Content::Layers32 || content == Content::Scrambled32) m = encode(36, text);
  if (content != Content::ClutterOnly && !m) {
    state.SkipWithError("libzint not available");
    return;
  }
  if (content == Content::Scrambled32) scramble(*m);
  const int px = m && (m->n + 2 * kQuiet) * 3 > int(std::min(w, h)) ? 2 : 3;
  const std::vector<uint8_t> grey = frame(m ? &*m : nullptr, px, w, h);
  size_t reads = 0, regions = 0;
  bool limited = false;
  for (auto _ : state) {
    mf::binarization::Images images(grey, w, h);
    mf::regions::Regions found_regions;
    const mf::Found found = mf::aztec_detect::detect(w, h, found_regions, images);
    reads = found.detections.size();
    regions = found_regions.regions.size();
    limited = found.limited;
    benchmark::DoNotOptimize(reads);
  }
  state.counters["reads"] = double(reads);
  state.counters["regions"] = double(regions);
  state.counters["limited"] = limited ? 1.0 : 0.0;
  state.counters["px_per_module"] = m ? px : 0;
}

void register_all() {
  const std::pair<Content, const char*> contents[] = {{Content::Layers5, "layers5"},
                                                      {Content::Layers32, "layers32"},
                                                      {Content::ClutterOnly, "clutter_only"},
                                                      {Content::Scrambled32, "scrambled32"}};
  for (auto [content, name] : contents) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
      const std::string label = std::string("AztecScan/") + name + "/" + std::to_string(w) + "x" + std::to_string(h);
      benchmark::RegisterBenchmark(label.c_str(), [content, w, h](benchmark::State& st) {
        aztec_scan(st, content, w, h);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

const int kRegistered = (register_all(), 0);

}  // namespace
