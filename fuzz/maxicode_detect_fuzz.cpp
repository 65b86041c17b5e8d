// MaxiCode detection on small grey images (at most 128 × 128, room for a symbol at three
// pixels a module): the bullseye crosses and radial test, the pose search against the
// finder template and the sampling of the hexagonal grid. Everything returned must be
// finite and every read a MaxiCode. Seeds are libzint grids drawn as printed
// (hexagons and bullseye), upright and turned.
#include <string>

#include "fuzz/support/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/detectors.h"
#include "support/maxicode_fixtures.h"

namespace mf = barcode_multiformat;
using dravik_fuzz::Input;

namespace {

constexpr uint32_t kMaxSide = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const dravik_fuzz::Grey g = dravik_fuzz::read_grey(in, kMaxSide, kMaxSide);
  mf::binarization::Images images(g.pixels, g.width, g.height);
  mf::regions::Regions regions;
  const mf::Found found = mf::maxicode_detect::detect(g.width, g.height, regions, images);
  dravik_fuzz::check_found(found, regions);
  for (const mf::Detection& d : found.detections) FUZZ_CHECK(d.format == "MaxiCode");
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  const auto grid = dravik_test::maxicode_grid("MAXICODE FUZZ SEED");
  if (!grid) return;
  for (double degrees : {0.0, 25.0}) {
    dravik_test::MaxiFrameStyle style;
    style.width = style.height = kMaxSide;
    style.px_per_module = 3.4;
    style.degrees = degrees;
    style.blur = 0.3;
    style.clutter = false;
    const dravik_test::MaxiFrame frame = dravik_test::maxicode_frame(*grid, style);
    out.push_back(raw_seed(frame.width, frame.height, frame.grey, kMaxSide, kMaxSide));
  }
}
