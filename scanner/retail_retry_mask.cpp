// The very-high build's retry mask of the retail pass (also the high and medium builds').
#include "scanner/retail_pass.h"

namespace dravik::retail {

uint64_t retry_mask(const barcode_research_core::sampling::ImageView& view,
                    std::span<const barcode_research_core::Proposal> proposals) {
  return retry_mask_with(view, proposals, kSampledRetryMask);
}

}  // namespace dravik::retail
