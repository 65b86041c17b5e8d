// The low build's multi-format pass.
#include "scanner/formats.h"

namespace dravik::formats {

// Delegates to the shared scan_additional_with, working in the caller's line and matrix scratch.
Outcome<Additional> scan_additional(const Image& image, uint32_t formats, uint8_t policy,
                                    barcode_multiformat::LineScratch& lines, barcode_multiformat::MatrixScratch& matrix) {
  // kLowAdditional is fixed here, so callers cannot choose it.
  return scan_additional_with(image, formats, policy, lines, matrix, kLowAdditional);
}

}  // namespace dravik::formats
