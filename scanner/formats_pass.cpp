// The multi-format pass of a scan: the multi-format engine over a grey copy of the image
// for the requested symbologies, and the quads of its confident linear reads.
#include "scanner/formats.h"

namespace dravik::formats {

Outcome<Additional> scan_additional(const Image&, uint32_t, uint8_t) {
  // The multi-format engine is wired in with its scan entry; until then it reads nothing.
  return Additional{};
}

}  // namespace dravik::formats
