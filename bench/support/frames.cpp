/*
 * Makes synthetic grey frames in memory and times the scanner on them. A symbol's modules are
 * copied out of libzint into plain vectors, so nothing of libzint's own memory outlives encode.
 * Frames are held as int greys while clutter and paint_centred write to them, and blur_and_noise
 * turns them into the bytes that scan_formats_loop scans. Clutter and noise advance the caller's
 * generator, so the order of those calls decides the pixels.
 */
#include "support/frames.h"

#include <dlfcn.h>
#include <zint.h>

#include <algorithm>

#include "include/dravik.h"

namespace bench_support {

std::optional<Symbol> encode(int symbology, std::string_view data, const std::function<void(zint_symbol&)>& configure) {
  // Loaded on the first call and never closed. A failed load is remembered too, so later calls
  // return nothing without trying again.
  static void* lib = dlopen("libzint.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  auto create = reinterpret_cast<zint_symbol* (*)()>(dlsym(lib, "ZBarcode_Create"));
  auto encode = reinterpret_cast<int (*)(zint_symbol*, const unsigned char*, int)>(dlsym(lib, "ZBarcode_Encode"));
  auto destroy = reinterpret_cast<void (*)(zint_symbol*)>(dlsym(lib, "ZBarcode_Delete"));
  if (!create || !encode || !destroy) return std::nullopt;
  zint_symbol* z = create();
  if (!z) return std::nullopt;
  z->symbology = symbology;
  if (configure) configure(*z);
  const int rc = encode(z, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  std::optional<Symbol> out;
  // Codes below ZINT_ERROR are success or warnings, and both leave a usable symbol.
  if (rc < ZINT_ERROR) {
    out.emplace();
    out->rows = z->rows;
    out->cols = z->width;
    for (int r = 0; r < z->rows; ++r) {
      std::vector<uint8_t> row(size_t(z->width));
      // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
      for (int c = 0; c < z->width; ++c) row[size_t(c)] = (z->encoded_data[r][c >> 3] >> (c & 7)) & 1;
      out->dark.push_back(std::move(row));
      out->row_height.push_back(z->row_height[r]);
    }
  }
  destroy(z);
  return out;
}

std::vector<int> clutter(uint32_t w, uint32_t h, Lcg& rng) {
  std::vector<int> v(size_t(w) * h, 190);
  for (int k = 0; k < 60; ++k) {
    // Declarators are evaluated left to right, so reordering these draws changes every frame.
    // Sides run from 5 to 64 pixels and are cut at the frame's edge.
    const uint32_t x0 = rng.next() % w, y0 = rng.next() % h, rw = 5 + rng.next() % 60, rh = 5 + rng.next() % 60;
    const int grey = 60 + int(rng.next() % 170);
    for (uint32_t y = y0; y < std::min(h, y0 + rh); ++y)
      for (uint32_t x = x0; x < std::min(w, x0 + rw); ++x) v[size_t(y) * w + x] = grey;
  }
  return v;
}

void paint_centred(std::vector<int>& v, uint32_t w, uint32_t h, int cols, int rows, int px,
                   const std::function<int(int r, int c)>& shade) {
  const int sw = cols * px, sh = rows * px;
  // Negative when the area is larger than the frame: 120 pixels in a width of 100 give -10, and
  // columns 10 to 109 of the area stay visible.
  const int ox = (int(w) - sw) / 2, oy = (int(h) - sh) / 2;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const int X = ox + x, Y = oy + y;
      if (X >= 0 && Y >= 0 && X < int(w) && Y < int(h)) v[size_t(Y) * w + size_t(X)] = shade(y / px, x / px);
    }
}

std::vector<uint8_t> blur_and_noise(const std::vector<int>& v, uint32_t w, uint32_t h, Lcg& rng) {
  std::vector<uint8_t> out(v.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy;
          if (xx < 0 || yy < 0 || xx >= int64_t(w) || yy >= int64_t(h)) continue;
          // Sums come from the unblurred input, not from `out`, so blurred pixels never feed their
          // neighbours. A corner averages 4 pixels, an edge 6.
          sum += v[size_t(yy) * w + size_t(xx)];
          ++n;
        }
      const int noise = int(rng.next() % 7) - 3;
      out[size_t(y) * w + x] = uint8_t(std::clamp(sum / n + noise, 0, 255));
    }
  return out;
}

void scan_formats_loop(benchmark::State& state, const std::vector<uint8_t>& grey, uint32_t w, uint32_t h,
                       uint32_t mask) {
  uint64_t scanner = 0;
  dravik_create(&scanner);
  uint64_t found = 0;
  for (auto _ : state) {
    uint64_t result = 0;
    barcode_scan_formats(scanner, grey.data(), grey.size(), w, h, 1, w, 0, mask, &result);
    barcode_info info{};
    barcode_result_info(result, &info);
    found = info.barcode_count;
    // Results are released inside the timed loop, so their cost counts and they do not pile up
    // over the iterations.
    barcode_result_destroy(result);
  }
  dravik_destroy(scanner);
  state.counters["reads"] = double(found);
}

}  // namespace bench_support
