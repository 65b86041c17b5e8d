// The high build's frame reconciliation: the shared body with conflict resolution,
// with the identity test that samples its rows afresh; the gap test passes over the
// consensus-marked reads.
#include "native-core/frame_reconcile.h"
#include "recovery-core/frame.h"

namespace barcode_research_core::frame {

Frame reconcile_image(std::vector<experiment::Candidate> candidates, const sampling::ImageView& image,
                      const RegionScanOptions& options) {
  return reconcile_body<LevelReconcile<dravik_recovery_core::frame::TextIdentity, /*SkipMarked=*/true>>(
      std::move(candidates), image, options);
}

}  // namespace barcode_research_core::frame
