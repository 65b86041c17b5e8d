// The Aztec detector on whole frames: a 5-layer and a 32-layer full-range symbol (libzint,
// loaded at run time) in 640 × 480 and 1280 × 720 cluttered frames, the clutter alone,
// and a 32-layer symbol whose data modules are scrambled while its mode message is
// intact, so that every pose reads the mode message, samples the whole symbol and fails
// to correct it (the pose loop's worst case). Each iteration builds the binary images
// afresh, as one scan does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zint.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/aztec_detect/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/regions.h"

namespace {

namespace mf = barcode_multiformat;

constexpr int kQuiet = 4;  // modules

struct Modules {
  int n = 0;
  std::vector<uint8_t> dark;
};

std::optional<Modules> encode(int layers_code, const std::string& data) {
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  z->symbology = BARCODE_AZTEC;
  z->option_2 = layers_code;
  const int rc = encode(z, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  std::optional<Modules> out;
  if (rc < ZINT_ERROR && z->rows == z->width) {
    out.emplace();
    out->n = z->width;
    for (int r = 0; r < z->rows; ++r)
      for (int c = 0; c < z->width; ++c) out->dark.push_back((z->encoded_data[r][c >> 3] >> (c & 7)) & 1);
  }
  destroy(z);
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
  std::vector<int> v(size_t(w) * h, 190);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 60; ++k) {
    const uint32_t x0 = next() % w, y0 = next() % h, rw = 5 + next() % 60, rh = 5 + next() % 60;
    const int grey = 60 + int(next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
  if (m) {
    const int side = (m->n + 2 * kQuiet) * px;
    const int ox = (int(w) - side) / 2, oy = (int(h) - side) / 2;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const int r = y / px - kQuiet, c = x / px - kQuiet;
        const bool dark = r >= 0 && c >= 0 && r < m->n && c < m->n && m->dark[size_t(r) * m->n + c];
        const int X = ox + x, Y = oy + y;
        if (X >= 0 && Y >= 0 && X < int(w) && Y < int(h)) v[size_t(Y) * w + X] = dark ? 25 : 230;
      }
  }
  std::vector<uint8_t> out(v.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy;
          if (xx < 0 || yy < 0 || xx >= int64_t(w) || yy >= int64_t(h)) continue;
          sum += v[size_t(yy) * w + size_t(xx)];
          ++n;
        }
      out[size_t(y) * w + x] = uint8_t(std::clamp(sum / n + int(next() % 7) - 3, 0, 255));
    }
  return out;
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
