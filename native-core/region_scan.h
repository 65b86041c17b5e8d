// The retail engine's entry for one image: the region scanner's reusable state and the
// result of one region scan.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "native-core/experiment.h"
#include "native-core/frame.h"
#include "native-core/scan.h"

namespace barcode_research_core::region_scan {

// The region scan of every engine over its records: the experiment's scan policy (with
// discovery) over the quads, `reconcile(candidates, image, options)` into the frame, and
// (candidate_index, coverage still gives a transform) for each candidate with its error
// flag set, in candidate order. The policy's error is the result's.
template <class Result, class Experiment, class Options, class Reconcile>
sampling::Result<Result> scan_body(Experiment& experiment, const sampling::ImageView& image,
                                   std::span<const Quad> quads, const Options& options, Reconcile&& reconcile) {
  auto candidates = experiment.scan_policy(image, quads, options, true);
  if (!candidates) return candidates.error();
  Result result;
  result.frame = reconcile(std::move(candidates.value()), image, options);
  for (const auto& c : result.frame.candidates) {
    if (c.error == 0) continue;
    result.errors.emplace_back(c.candidate_index, scan::transform(c.coverage).ok());
  }
  result.flag = false;
  return result;
}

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
