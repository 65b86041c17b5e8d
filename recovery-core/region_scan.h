// The recovery engine's entry: the region-scan state of the second, differently tuned
// instance of the retail region scanning that the recovery pass runs on small upscaled
// windows, and the result of one scan. RecoveryScanOptions lives with the records it
// configures (recovery-core/experiment.h).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "recovery-core/experiment.h"
#include "recovery-core/frame.h"

namespace dravik_recovery_core::region_scan {

struct ScanResult {
  frame::Frame frame;
  // One entry per candidate whose error flag is set: (candidate_index, transform accepted).
  std::vector<std::pair<uint64_t, bool>> errors;
  bool flag = false;
};

// Reusable scratch of the recovery engine; created empty with each scanner, without
// allocation.
struct RegionScanner {
  experiment::Experiment experiment;

  // Scans the regions of one window: the scan policy over every quad (one candidate
  // each), reconciliation into frame barcodes, and the candidates that ended with an
  // error. Parameters for more than 64 quads or an option out of range.
  sampling::Result<ScanResult> scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                    const RecoveryScanOptions& options);
};

}  // namespace dravik_recovery_core::region_scan
