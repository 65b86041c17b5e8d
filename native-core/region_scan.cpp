// The very-high build's region scan.
#include "native-core/region_scan.h"

#include "native-core/scan.h"

namespace barcode_research_core::region_scan {

sampling::Result<ScanResult> RegionScanner::scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                                 const RegionScanOptions& options) {
  auto candidates = experiment.scan_policy(image, quads, options, true);
  if (!candidates) return candidates.error();
  ScanResult result;
  result.frame = frame::reconcile_image(std::move(candidates.value()), image, options);
  for (const experiment::Candidate& c : result.frame.candidates) {
    if (c.error == 0) continue;
    result.errors.emplace_back(c.candidate_index, scan::transform(c.coverage).ok());
  }
  result.flag = false;
  return result;
}

}  // namespace barcode_research_core::region_scan
