// Data Matrix detection on small grey images (at most 96 × 96): the candidate search
// (run-based labelling or flood fill), the L-border and hull tests, the size hypotheses
// and the sampling of each. Everything returned must be finite and every read a Data
// Matrix. Seeds are libzint symbols drawn upright and turned, and as a module grid.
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
  const mf::Found found = mf::dm_detect::detect(g.width, g.height, regions, images);
  dravik_fuzz::check_found(found, regions);
  for (const mf::Detection& d : found.detections) FUZZ_CHECK(d.format == "DataMatrix");
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  // Square sizes and one rectangular (option_2 picks the size).
  const std::pair<int, std::string> symbols[] = {{0, "fuzz"}, {0, "Data Matrix seed 22"}, {25, "rect"}};
  for (const auto& [option_2, text] : symbols) {
    dravik_test::ZintOptions options;
    options.option_2 = option_2;
    const auto symbol = dravik_test::zint_encode(BARCODE_DATAMATRIX, text, options);
    if (!symbol) continue;
    for (double degrees : {0.0, 23.0}) out.push_back(raw_seed(symbol->matrix, 3.0, degrees, 3, kMaxSide, kMaxSide));
    out.push_back(grid_seed(symbol->matrix, 3, 5, kMaxSide, kMaxSide));
  }
}
