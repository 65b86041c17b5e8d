// The retail engine's entry for one image: the region scanner's reusable state and the
// result of one region scan.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/frame.h"

namespace barcode_research_core::region_scan {

struct ScanResult {
  frame::Frame frame;
  // One entry per candidate whose error flag is set: (candidate_index, transform accepted).
  std::vector<std::pair<uint64_t, bool>> errors;
  bool flag = false;
};

// Reusable region-scan state of one scanner; created empty, without allocation.
struct RegionScanner {
  experiment::Experiment experiment;

  // Scans the regions of one image: the scan policy over every quad (one candidate
  // each), reconciliation into frame barcodes, and the candidates that ended with an
  // error. Parameters for more than 64 quads or an option out of range.
  sampling::Result<ScanResult> scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                    const RegionScanOptions& options);
};

}  // namespace barcode_research_core::region_scan
