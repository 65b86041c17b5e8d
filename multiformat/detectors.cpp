// The detectors whose readers are not built yet: each finds nothing.
#include "multiformat/detectors.h"

namespace barcode_multiformat {



}  // namespace barcode_multiformat
