// Time of one retail region scan at default options (the whole scan policy and
// reconciliation) on rendered 640x480 and 1280x720 frames: one EAN-13 symbol at
// 3 px/module through 8 loosely fitting quads and the full frame, and a symbol-free
// clutter frame through the same quads. The last argument 0 times the initial pass alone
// (max_candidate_paths 0 refuses every later line and the final assembly).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "native-core/region_scan.h"
#include "support/retail_frames.h"
#include "support/stripes_fixtures.h"

namespace bc = barcode_research_core;

namespace {

struct Scene {
  dravik_test::RetailFrame frame;
  std::vector<bc::Quad> quads;
};

// The symbol's bar field grown by 5 % to 40 % and shifted by up to 12 pixels, eight
// ways, then the full frame.
std::vector<bc::Quad> loose_quads(const bc::Quad& field, uint32_t width, uint32_t height) {
  std::vector<bc::Quad> quads;
  for (int k = 0; k < 8; ++k) {
    bc::Quad q = dravik_test::enlarged(field, 1.05 + 0.05 * k);
    const double dx = (k % 3 - 1) * 12.0, dy = ((k / 3) % 3 - 1) * 8.0;
    for (auto& p : q) p = {p.x + dx, p.y + dy};
    quads.push_back(q);
  }
  quads.push_back(dravik_test::rect_quad(0, 0, width, height));
  return quads;
}

Scene scene(uint32_t width, uint32_t height, bool symbol) {
  dravik_test::RetailSymbol s;
  s.text = "4006381333931";
  s.cx = width / 2.0;
  s.cy = height / 2.0;
  s.module_px = 3.0;
  s.degrees = 12.0;
  s.tilt_degrees = 10.0;
  const dravik_test::RetailStyle style{0.3 * s.module_px, 3.0, true, 7};
  Scene out;
  // The quads come from the symbol's place in both scenes, so that the symbol-free
  // frame is scanned over the same regions.
  const dravik_test::RetailFrame with_symbol = dravik_test::retail_frame(width, height, {s}, style);
  out.quads = loose_quads(with_symbol.fields[0], width, height);
  out.frame = symbol ? with_symbol : dravik_test::retail_frame(width, height, {}, style);
  return out;
}

void BM_RegionPolicy(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  const bool symbol = state.range(2) != 0;
  bc::RegionScanOptions options;
  if (state.range(3) == 0) options.max_candidate_paths = 0;
  const Scene s = scene(width, height, symbol);
  const bc::sampling::ImageView view = dravik_test::view_of(s.frame.image);
  bc::region_scan::RegionScanner scanner;
  size_t barcodes = 0;
  uint64_t lines = 0;
  for (auto _ : state) {
    auto r = scanner.scan(view, s.quads, options);
    barcodes = r->frame.barcodes.size();
    lines = 0;
    for (const auto& c : r->frame.candidates) lines += c.work.paths;
    benchmark::DoNotOptimize(r->frame.barcodes.data());
  }
  state.SetLabel(std::string(state.range(3) == 0 ? "initial pass, " : "policy, ") +
                 (symbol ? "symbol" : "no symbol") + ", 9 quads, " + std::to_string(barcodes) +
                 " barcode(s), " + std::to_string(lines) + " lines");
}
BENCHMARK(BM_RegionPolicy)
    ->ArgsProduct({{640}, {480}, {1, 0}, {1, 0}})
    ->ArgsProduct({{1280}, {720}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
