// The localizer body of the primary pass in the very-high, high and medium builds: the
// full-rate profile. The low build links its own version of this function.
#include "native-core/stripes_body.h"

namespace barcode_research_core::stripes {

sampling::Result<Result> detect_grid(const sampling::ImageView& image, Workspace& workspace) {
  return detect_body<FullRateProfile>(image, kPrimaryPass, workspace);
}

}  // namespace barcode_research_core::stripes
