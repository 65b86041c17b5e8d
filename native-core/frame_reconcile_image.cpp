// The very-high build's frame reconciliation: the shared body with conflict resolution,
// the cached identity test and the marked reads passed over.
#include "native-core/frame_reconcile.h"

namespace barcode_research_core::frame {

Frame reconcile_image(std::vector<experiment::Candidate> candidates, const sampling::ImageView& image,
                      const RegionScanOptions& options) {
  return reconcile_body<VeryHighReconcile>(std::move(candidates), image, options);
}

}  // namespace barcode_research_core::frame
