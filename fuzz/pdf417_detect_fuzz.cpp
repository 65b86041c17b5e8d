// PDF417 detection on small grey images (at most 192 × 72, wide enough for a symbol of
// a few columns): the first pass along rows, the oriented candidates and their crops,
// the dense pass and the row and cluster reading. Everything returned must be finite
// and every read a PDF417. Seeds are libzint symbols drawn upright and turned.
#include <zint.h>

#include <string>

#include "fuzz/support/detect.h"
#include "multiformat/detectors.h"
#include "support/zint.h"

namespace mf = barcode_multiformat;
using dravik_fuzz::Input;

namespace {

constexpr uint32_t kMaxWidth = 192, kMaxHeight = 72;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const dravik_fuzz::Grey g = dravik_fuzz::read_grey(in, kMaxWidth, kMaxHeight);
  mf::regions::Regions regions;
  const mf::Found found = mf::pdf417::detect(g.pixels, g.width, g.height, regions);
  dravik_fuzz::check_found(found, regions);
  for (const mf::Detection& d : found.detections) FUZZ_CHECK(d.format == "PDF417");
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Data columns (option_2) and security level (option_1).
  const std::tuple<int, int, std::string> symbols[] = {{1, 1, "fuzz"}, {2, 2, "PDF417 seed"}};
  for (const auto& [cols, level, text] : symbols) {
    dravik_test::ZintOptions options;
    options.option_1 = level;
    options.option_2 = cols;
    const auto symbol = dravik_test::zint_encode(BARCODE_PDF417, text, options);
    if (!symbol) continue;
    // Rows three modules high, as printed.
    dravik_test::ModuleMatrix m;
    m.rows = symbol->matrix.rows * 3;
    m.cols = symbol->matrix.cols;
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c) m.dark.push_back(symbol->matrix.at(r / 3, c) ? 1 : 0);
    const double px = m.cols <= 80 ? 2.0 : 1.5;
    for (double degrees : {0.0, 8.0}) out.push_back(raw_seed(m, px, degrees, 2, kMaxWidth, kMaxHeight));
    out.push_back(grid_seed(m, 1, 4, kMaxWidth, kMaxHeight));
  }
}
