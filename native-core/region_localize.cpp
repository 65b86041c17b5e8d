// The very-high build's localization for region sessions: the primary stripe pass, shear
// refinement and the secondary pass on frames whose longer side exceeds 640 pixels.
#include "native-core/region_abi.h"

namespace barcode_research_core::region_abi {

sampling::Result<ProposalDocument> localize(const sampling::ImageView& image, stripes::Workspace& workspace,
                                            uint64_t max_refine) {
  return localize_with(image, workspace, max_refine, /*secondary_pass=*/true);
}

}  // namespace barcode_research_core::region_abi
