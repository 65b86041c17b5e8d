// One localizer proposal: a region of the frame that the retail region scan reads.
#pragma once

#include "native-core/sampling.h"

namespace barcode_research_core {

// Four corners in polygon order (pixel coordinates) and a confidence. For a proposal
// made from a bar hypothesis, corner 0 → corner 1 runs across the bars (the symbol's
// length) and corner 0 → corner 3 along them.
struct Proposal {
  Quad corners{};
  double score = 0.0;
};

}  // namespace barcode_research_core
