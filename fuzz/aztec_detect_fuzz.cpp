// Aztec detection on small grey images (at most 96 × 96): the bull's-eye centres, the
// orientation marks and mode message, the reference grid and the sampling of each pose.
// Everything returned must be finite and every read an Aztec symbol. Seeds are libzint
// compact and full-range symbols drawn upright and turned, and as a module grid.
#include <zint.h>

#include <string>

#include "fuzz/support/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "support/zint.h"

namespace mf = barcode_multiformat;
using dravik_fuzz::Input;

namespace {

constexpr uint32_t kMaxSide = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const dravik_fuzz::Grey g = dravik_fuzz::read_grey(in, kMaxSide, kMaxSide);
  mf::binarization::Images images(g.pixels, g.width, g.height);
  mf::regions::Regions regions;
  const mf::Found found = mf::aztec_detect::detect(g.width, g.height, regions, images);
  dravik_fuzz::check_found(found, regions);
  for (const mf::Detection& d : found.detections) FUZZ_CHECK(d.format == "Aztec");
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Compact (option_2 1 … 4) and full-range (5 …) layer counts.
  const std::pair<int, std::string> symbols[] = {{1, "fuzz"}, {3, "Aztec compact seed"}, {6, "Aztec full range"}};
  for (const auto& [option_2, text] : symbols) {
    dravik_test::ZintOptions options;
    options.option_2 = option_2;
    const auto symbol = dravik_test::zint_encode(BARCODE_AZTEC, text, options);
    if (!symbol) continue;
    const double px = symbol->matrix.cols > 24 ? 2.5 : 3.0;
    for (double degrees : {0.0, 31.0}) out.push_back(raw_seed(symbol->matrix, px, degrees, 2, kMaxSide, kMaxSide));
    out.push_back(grid_seed(symbol->matrix, 2, 4, kMaxSide, kMaxSide));
  }
}
