// The very-high build's region scan.
#include "native-core/region_scan.h"

namespace barcode_research_core::region_scan {

sampling::Result<ScanResult> RegionScanner::scan(const sampling::ImageView& image, std::span<const Quad> quads,
                                                 const RegionScanOptions& options) {
  // The member experiment is passed by reference, so its state carries over between calls; a
  // policy error returns before reconcile_image is called.
  return scan_body<ScanResult>(experiment, image, quads, options, frame::reconcile_image);
}

}  // namespace barcode_research_core::region_scan
