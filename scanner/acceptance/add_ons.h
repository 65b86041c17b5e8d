// The add-ons across the engines: an add-on one engine read is copied onto the other's read
// of the same symbol, and with add-ons required the retail reads without one go.
#pragma once

#include <cstdint>
#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Copies found add-ons onto matching reads (same format and text, outlines sharing
// kSamePlace of the smaller one); with policy 2 drops EAN/UPC reads without one (listed as
// regions with diagnostics).
void apply_supplement_policy(std::vector<Read>& barcodes, std::vector<Read>& regions, uint8_t policy,
                             bool diagnostics);

}  // namespace dravik::acceptance
