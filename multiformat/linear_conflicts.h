// The UPC-E piece measures (left_half, upce_data_digits, bar_fields) for the scanner's
// cross-engine merge, which names them from here.
#pragma once

#include "multiformat/acceptance/upce_pieces.h"

namespace barcode_multiformat {
namespace linear_conflicts = acceptance;
}  // namespace barcode_multiformat
