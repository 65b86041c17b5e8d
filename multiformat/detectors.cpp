// The detectors whose readers are not built yet: each finds nothing.
#include "multiformat/detectors.h"

namespace barcode_multiformat {

namespace qr_detect {
Found detect_with_recovery(uint64_t, uint64_t, regions::Regions&, binarization::Images&, uint32_t, bool) {
  return {};
}
}  // namespace qr_detect

namespace qr_enhance {
std::vector<uint8_t> sharpen(std::span<const uint8_t> grey, uint64_t width, uint64_t height) {
  return std::vector<uint8_t>(grey.begin(), grey.begin() + static_cast<std::ptrdiff_t>(width * height));
}
}  // namespace qr_enhance

namespace dm_detect {
Found detect(uint64_t, uint64_t, regions::Regions&, binarization::Images&) { return {}; }
}  // namespace dm_detect

namespace aztec_detect {
Found detect(uint64_t, uint64_t, regions::Regions&, binarization::Images&) { return {}; }
}  // namespace aztec_detect

namespace maxicode_detect {
Found detect(uint64_t, uint64_t, regions::Regions&, binarization::Images&) { return {}; }
}  // namespace maxicode_detect

}  // namespace barcode_multiformat
