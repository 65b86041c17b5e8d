// The retail engine's entry for one image: the region scanner's reusable state and the
// result of one region scan.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "native-core/frame.h"

namespace barcode_research_core::region_scan {

// Reusable region-scan state of one scanner; created empty, without allocation.
struct RegionScanner {};

struct ScanResult {
  frame::Frame frame;
  // One entry per candidate whose error flag is set: (candidate_index, transform accepted).
  std::vector<std::pair<uint64_t, bool>> errors;
  bool flag = false;
};

}  // namespace barcode_research_core::region_scan
