// The low build's retry mask: its scan policy never reads the mask, so no window evidence
// is sampled.
#include "scanner/retail_pass.h"

namespace dravik::retail {

uint64_t retry_mask(const barcode_research_core::sampling::ImageView& view,
                    std::span<const barcode_research_core::Proposal> proposals) {
  return retry_mask_with(view, proposals, kUnreadRetryMask);
}

}  // namespace dravik::retail
