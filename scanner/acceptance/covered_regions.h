// Regions that a read of either engine covers.
#pragma once

#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Drops the regions that some barcode covers for at least kSamePlace of the region's area.
void drop_covered_regions(std::vector<Read>& regions, const std::vector<Read>& barcodes);

}  // namespace dravik::acceptance
