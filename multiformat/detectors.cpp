// The detectors whose readers are not built yet: each finds nothing.
#include "multiformat/detectors.h"

namespace barcode_multiformat {



namespace pdf417 {
Found detect(std::span<const uint8_t>, uint64_t, uint64_t, regions::Regions&) { return {}; }
}  // namespace pdf417

}  // namespace barcode_multiformat
