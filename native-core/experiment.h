// The working records of one retail region scan: one Candidate per scanned region.
// (The scan policy that fills them is built with the region scanner; until then a
// candidate carries the identity fields the frame report and the scanner read.)
#pragma once

#include <cstdint>
#include <vector>

#include "native-core/sampling.h"

namespace barcode_research_core::experiment {

// One scanned region.
struct Candidate {
  uint64_t candidate_index = 0;
  Quad coverage{};
  double elapsed_ms = 0.0;
  bool error = false;
};

}  // namespace barcode_research_core::experiment
