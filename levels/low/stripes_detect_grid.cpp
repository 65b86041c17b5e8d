// The low build's localizer body: the subsampled profile (a quarter of the gradients on
// large unstretched frames, a coarse-to-fine angle search over at most 2048 points).
#include "native-core/stripes_body.h"

namespace barcode_research_core::stripes {

sampling::Result<Result> detect_grid(const sampling::ImageView& image, Workspace& workspace) {
  return detect_body<SubsampledProfile>(image, kPrimaryPass, workspace);
}

}  // namespace barcode_research_core::stripes
