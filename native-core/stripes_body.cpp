// The full-rate localizer body, compiled once for every entry that uses it.
#include "native-core/stripes_body.h"

namespace barcode_research_core::stripes {

template sampling::Result<Result> detect_body<FullRateProfile>(const sampling::ImageView&, const Pass&, Workspace&);

}  // namespace barcode_research_core::stripes
