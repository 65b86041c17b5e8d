// The medium build's localization step of the retail pass.
#include "scanner/retail_pass.h"

namespace dravik::retail {

Outcome<Localization> localize(const barcode_research_core::sampling::ImageView& view,
                               barcode_research_core::stripes::Workspace& workspace) {
  return localize_with(view, workspace, kMediumLocalization);
}

}  // namespace dravik::retail
