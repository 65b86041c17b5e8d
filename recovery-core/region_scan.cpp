// The recovery engine's region scan: the shared procedure with its own scan policy and
// reconciliation.
#include "recovery-core/region_scan.h"

#include "native-core/region_scan.h"

namespace dravik_recovery_core::region_scan {

sampling::Result<ScanResult> RegionScanner::scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                                 const RecoveryScanOptions& options) {
  return barcode_research_core::region_scan::scan_body<ScanResult>(experiment, image, quads, options,
                                                                   frame::reconcile_image);
}

}  // namespace dravik_recovery_core::region_scan
