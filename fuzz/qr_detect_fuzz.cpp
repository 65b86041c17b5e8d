// QR Code detection on small grey images (at most 96 × 96): the finder search, the
// triple and recovery attempts and the sampling of each candidate, at both image levels
// and with or without the recovery searches. Everything returned must be finite and
// every read a QR format. Seeds are libzint symbols drawn upright and turned, and as a module grid.
#include <zint.h>

#include <string>

#include "fuzz/support/detect.h"
#include "multiformat/binarization.h"
#include "multiformat/qr_detect/driver.h"
#include "support/zint.h"

namespace mf = barcode_multiformat;
using dravik_fuzz::Input;

namespace {

constexpr uint32_t kMaxSide = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  const uint32_t level = mode & 1;
  const bool additional = (mode >> 1) & 1;
  const dravik_fuzz::Grey g = dravik_fuzz::read_grey(in, kMaxSide, kMaxSide);
  mf::binarization::Images images(g.pixels, g.width, g.height);
  mf::regions::Regions regions;
  mf::qr_detect::DriverStats stats;
  const mf::Found found = mf::qr_detect::detect(g.width, g.height, regions, images, level, additional, &stats);
  dravik_fuzz::check_found(found, regions);
  for (const mf::Detection& d : found.detections) FUZZ_CHECK(d.format == "QRCode");
  return 0;
}

void dravik_fuzz::seeds(std::vector<Seed>& out) {
  const std::pair<int, std::string> symbols[] = {{BARCODE_QRCODE, "fuzz"}, {BARCODE_QRCODE, "QR detection seed 2"},
                                                 {BARCODE_QRCODE, "https://example.com/q?3"}};
  for (const auto& [symbology, text] : symbols) {
    const auto symbol = dravik_test::zint_encode(symbology, text);
    if (!symbol) continue;
    for (uint8_t mode : {0, 3}) {
      for (double degrees : {0.0, 17.0}) {
        Seed s;
        s.u8(mode);
        const Seed image = raw_seed(symbol->matrix, 3.0, degrees, 4, kMaxSide, kMaxSide);
        out.push_back(s.append(image.bytes));
      }
    }
    Seed s;
    s.u8(1);
    out.push_back(s.append(grid_seed(symbol->matrix, 2, 6, kMaxSide, kMaxSide).bytes));
  }
}
