// Outlines held in the frame, once every rule has compared them as the engines drew them.
#pragma once

#include <cstdint>
#include <vector>

#include "scanner/acceptance/read.h"

namespace dravik::acceptance {

// Moves every coordinate of each read's polygon beyond [0, width] × [0, height] onto the
// frame edge. Run after the merge steps, which compare the outlines as the engines drew
// them (a cut symbol's reads still overlap there); a host gets outlines in the frame.
void hold_outlines_in_frame(std::vector<Read>& barcodes, uint64_t width, uint64_t height);

}  // namespace dravik::acceptance
