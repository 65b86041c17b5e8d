// What the frame benchmarks share: libzint symbols as module rows (libzint is loaded at
// run time, so a machine without it skips those benchmarks), cluttered grey frames built
// from one seeded generator, the blur and noise that finish them, and the timed loop of
// barcode_scan_formats over one frame.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

struct zint_symbol;

namespace bench_support {

// A symbol's modules from libzint: one row of 0/1 per symbol row, with libzint's row
// heights (0 where it gives none).
struct Symbol {
  int rows = 0, cols = 0;
  std::vector<std::vector<uint8_t>> dark;
  std::vector<float> row_height;
};

// The frames' pseudo-random sequence: one linear congruential generator whose state runs
// on from the clutter into the noise, so that every frame is fixed by its seed.
struct Lcg {
  uint32_t state = 12345;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// Encodes `data` as libzint's `symbology`, after `configure` has set the symbol's options;
// nothing when libzint cannot be loaded or refuses the data.
std::optional<Symbol> encode(int symbology, std::string_view data,
                             const std::function<void(zint_symbol&)>& configure = {});

// A w × h frame of grey 190 with 60 rectangles of random size and grey drawn from `rng`.
std::vector<int> clutter(uint32_t w, uint32_t h, Lcg& rng);

// Paints an area of `cols` × `rows` modules (quiet zone included), `px` pixels a module,
// centred in the frame: `shade(r, c)` gives the grey of module (r, c); pixels outside the
// frame are skipped.
void paint_centred(std::vector<int>& v, uint32_t w, uint32_t h, int cols, int rows, int px,
                   const std::function<int(int r, int c)>& shade);

// The frame as bytes after a 3 × 3 box blur (edge pixels average what they have) and
// noise of −3 … +3 from `rng`.
std::vector<uint8_t> blur_and_noise(const std::vector<int>& v, uint32_t w, uint32_t h, Lcg& rng);

// Times barcode_scan_formats on `grey` with the format `mask` and option word 0, one
// scanner throughout; the counter "reads" is the last scan's barcode count.
void scan_formats_loop(benchmark::State& state, const std::vector<uint8_t>& grey, uint32_t w, uint32_t h,
                       uint32_t mask);

}  // namespace bench_support
