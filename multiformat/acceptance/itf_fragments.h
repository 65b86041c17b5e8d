// ITF reads that are pieces of a longer ITF read of the same symbol.
#pragma once

#include <vector>

#include "multiformat/detection.h"

namespace barcode_multiformat::acceptance {

// Drops, in place and keeping order, every ITF read that a longer ITF read contains, in
// text and in place, whatever their supports: the longer read has bars where the shorter
// one needs its quiet zone, so the shorter one is a piece of that symbol read whole (ITF
// has no check character), however many lines read the piece.
void drop_itf_fragments(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::acceptance
