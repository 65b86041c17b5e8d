// The medium build's localization for region sessions: the primary stripe pass and shear
// refinement, without the secondary pass.
#include "native-core/region_abi.h"

namespace barcode_research_core::region_abi {

sampling::Result<ProposalDocument> localize(const sampling::ImageView& image, stripes::Workspace& workspace,
                                            uint64_t max_refine) {
  return localize_with(image, workspace, max_refine, /*secondary_pass=*/false);
}

}  // namespace barcode_research_core::region_abi
